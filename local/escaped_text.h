// Text from a service, an archive or a file, made fit for a line the user
// reads: what is not printable UTF-8 is shown escaped, and a long text is cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace km {

// Printable UTF-8 characters stand as they are; "\" becomes "\\", every
// control character and every byte that is no UTF-8 becomes "\xNN". At most
// `maxChars` characters of the text are shown, then "…" when it is longer.
std::string escapedExcerpt(std::string_view text, std::size_t maxChars = 80);

} // namespace km
