#include "app/caught_error.h"

#include "local/activity_log.h"
#include "transfer/error_line.h"

#include <exception>

namespace km::app {

std::string caughtErrorLine(std::string_view step) {
    std::string message;
    try {
        throw;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "an error that carries no message";
    }
    return errorLine(message, step);
}

void logErrorLine(const std::string& line) {
    try {
        DLLog(line);
    } catch (...) {
        // The log itself failed.
    }
}

} // namespace km::app
