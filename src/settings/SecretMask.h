#pragma once
// Log-safe forms of texts that carry a launch's secrets: the start-up link (its token or
// encrypted field list), download tokens and answers. They keep what helps to debug (the
// shape and the length) and never the secret itself.
#include <string>
#include <string_view>

namespace qln {

// "(N characters)".
std::string MaskSecret(std::string_view secret);

// The link with everything after its scheme replaced by its length:
// "quillon:(N characters)".
std::string MaskLink(std::string_view link);

// "success&(N characters)": the status part of an "&"-separated answer stays, the data parts
// are replaced by their lengths. "error&-10" stays as it is (it carries no secret).
std::string MaskAnswer(std::string_view answer);

}  // namespace qln
