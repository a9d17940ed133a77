#pragma once
// The sign-in start URL: its checks and the query pairs the web service reads.
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "sign_in/result.hpp"

namespace sign_in {

inline constexpr std::string_view kNotHttpsText = "Sign-in must start from an HTTPS URL.";

// "The sign-in URL is invalid."
std::string invalid_sign_in_url();

// The parsed start URL, or the sentence that refuses it: an unparsable or
// relative text is invalid; a scheme other than "https", a user name or a
// password is refused as not HTTPS.
Result<boost::urls::url> check_start_url(std::string_view text);

// The URL's text with "desktop=1", "callback=app" and "challenge=<challenge>"
// appended, in that order, after any existing query (kept as it is), before
// any fragment.
std::string append_sign_in_pairs(boost::urls::url url, std::string_view challenge);

}  // namespace sign_in
