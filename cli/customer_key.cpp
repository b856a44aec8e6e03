#include "cli/customer_key.h"

#include "local/file_io.h"
#include "local/text_codec.h"

#include <cerrno>

#include <unistd.h>

namespace km::cli {

namespace {

// At most one byte past kKeyLineLimit from the start of the key file: the
// key line never needs more, whatever else the file holds.
std::string keyFileHead(const std::string& path) {
    std::uint64_t size = 0;
    const UniqueFd fd = openRegularFile(path, path, size);
    std::string bytes(kKeyLineLimit + 1, '\0');
    const ssize_t have = readFull(fd.get(), bytes.data(), bytes.size());
    if (have < 0)
        throw FileError("Cannot read file", path, errno);
    bytes.resize(static_cast<std::size_t>(have));
    return bytes;
}

std::string firstLineOfKeyFile(const std::string& path) {
    std::string head;
    try {
        head = keyFileHead(path);
    } catch (const FileError& error) {
        throw KeyError(std::string("Cannot read the key file: ") + error.what());
    }
    const std::string text = decodeWithMark(head).text;
    // Either character ends the line, so "KEY\r\nnote" gives "KEY". In a short file without a line
    // break the position is npos, and substr then returns the whole text.
    const std::size_t lineEnd = text.find_first_of("\r\n");
    // More than the limit without a line break: the first line goes on past it.
    if (lineEnd == std::string::npos && head.size() > kKeyLineLimit)
        throw KeyError("The first line of the key file \"" + path + "\" is longer than " +
                       std::to_string(kKeyLineLimit) + " bytes; it must hold only the customer key.");
    return text.substr(0, lineEnd);
}

} // namespace

std::string chooseCustomerKey(const std::optional<std::string>& keyFile, const char* environmentValue,
                              const std::string& rememberedKey) {
    // A named key file is final: when its first line is empty the call fails and does not fall
    // back to another source, which might hold a different customer's key.
    if (keyFile) {
        std::string key = firstLineOfKeyFile(*keyFile);
        if (key.empty())
            throw KeyError("The key file \"" + *keyFile + "\" holds no customer key on its first line.");
        return key;
    }
    // A variable that is set but empty counts as not set.
    if (environmentValue != nullptr && *environmentValue != '\0')
        return environmentValue;
    if (rememberedKey.empty())
        throw KeyError("No customer key: none is remembered from an earlier connect. Give --key-file FILE "
                       "or set the environment variable KM_CUSTOMER_KEY.");
    return rememberedKey;
}

} // namespace km::cli
