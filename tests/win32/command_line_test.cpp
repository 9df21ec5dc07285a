#include "platform/win32/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(Win32CommandLineTest, TheProgramTokenAndItsBlanksAreStripped) {
    const struct {
        const char* line;
        const char* after;
    } cases[] = {
        {"\"D:\\Apps\\Orvetta\\QZOrvetta.exe\" -c manual", "-c manual"},
        {"QZOrvetta.exe -c manual", "-c manual"},
        {"\"C:\\a b\\x.exe\"   -c  two  blanks", "-c  two  blanks"},
        {"\"C:\\a b\\x.exe\"", ""},
        {"x.exe", ""},
        {"x.exe\t\"quoted arg\"", "\"quoted arg\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plat::win32::AfterProgramToken(c.line), c.after) << c.line;
    }
}

TEST(Win32CommandLineTest, JoiningQuotesTheProgramAndKeepsTheTextWhole) {
    EXPECT_EQ(plat::win32::JoinCommandLine("D:\\Apps\\Orvetta\\QZOrvetta.exe", "-c manual"),
              "\"D:\\Apps\\Orvetta\\QZOrvetta.exe\" -c manual");
    EXPECT_EQ(plat::win32::JoinCommandLine("D:\\x.exe", ""), "\"D:\\x.exe\"");
    const std::string joined = plat::win32::JoinCommandLine("C:\\a b\\x.exe", "-c manual");
    EXPECT_EQ(plat::win32::AfterProgramToken(joined), "-c manual");
}

}  // namespace
