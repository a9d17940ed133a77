/*
 * Pins the exact text made from an errno, the system's message followed by the code, and the error
 * value that carries both.
 */
#include "platform/os_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace {

TEST(OsErrorText, SystemMessageThenCode) {
    struct Case {
        int code;
        const char* text;
    };
    // Numbers and wording are those of Linux and its C library; other systems number ECONNREFUSED
    // differently.
    const Case cases[] = {
        {EACCES, "Permission denied (os error 13)"},
        {ENOENT, "No such file or directory (os error 2)"},
        {ECONNREFUSED, "Connection refused (os error 111)"},
        {EAGAIN, "Resource temporarily unavailable (os error 11)"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::os_error_text(c.code), c.text) << c.code;
}

TEST(OsErrorText, UnknownCodeStillCarriesItsNumber) {
    const std::string text = platform::os_error_text(99999);
    EXPECT_TRUE(text.ends_with(" (os error 99999)")) << text;
    // Without a message the text would begin with the space before the bracket.
    EXPECT_NE(text.front(), ' ');
}

TEST(OsError, FromErrnoCarriesCodeAndText) {
    const auto e = platform::OsError::from_errno(EPIPE);
    EXPECT_EQ(e.code, EPIPE);
    EXPECT_EQ(e.text, "Broken pipe (os error 32)");
}

}  // namespace
