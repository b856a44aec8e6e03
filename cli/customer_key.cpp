#include "cli/customer_key.h"

#include "local/file_io.h"
#include "local/text_codec.h"

namespace km::cli {

std::string chooseCustomerKey(const std::optional<std::string>& keyFile, const char* environmentValue,
                              const std::string& rememberedKey) {
    std::string key;
    if (keyFile) {
        std::string bytes;
        try {
            bytes = readWholeFile(*keyFile);
        } catch (const FileError& error) {
            throw KeyError(std::string("Cannot read the key file: ") + error.what());
        }
        const std::vector<std::string> lines = splitLines(decodeWithMark(bytes).text);
        if (!lines.empty())
            key = lines.front();
        if (key.empty())
            throw KeyError("The key file \"" + *keyFile + "\" holds no customer key on its first line.");
        return key;
    }
    if (environmentValue != nullptr && *environmentValue != '\0')
        return environmentValue;
    if (rememberedKey.empty())
        throw KeyError("No customer key: none is remembered from an earlier connect. Give --key-file FILE "
                       "or set the environment variable KM_CUSTOMER_KEY.");
    return rememberedKey;
}

} // namespace km::cli
