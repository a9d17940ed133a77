#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop/stage_trace.hpp"

namespace {

// One process, one trace: the file is named before the first stamp.
TEST(StageTrace, WritesOneLinePerFinishedCallAndNothingForOthers) {
    const auto path = std::filesystem::temp_directory_path() / ("kt-stage-trace-" + std::to_string(::getpid()));
    std::filesystem::remove(path);
    ASSERT_EQ(setenv("KT_STAGE_TRACE", path.c_str(), 1), 0);
    using namespace desktop::stage_trace;
    ASSERT_TRUE(on());

    stamp("never-begun", "posted");  // a message of no traced call
    begin("a", "forward");
    stamp("a", "posted");
    stamp("a", "posted");  // the first time stays
    stamp_page("a", "page_in", 10.5);
    stamp_page("a", "page_out", 11.0);
    begin("b", "forward");  // never finished: no line
    finish("a");
    stamp("a", "late");  // after its line: ignored, no record reopened
    finish("a");
    finish("never-begun");

    std::ifstream in(path);
    std::string first, second;
    ASSERT_TRUE(std::getline(in, first));
    EXPECT_FALSE(std::getline(in, second)) << second;
    auto line = nlohmann::json::parse(first);
    EXPECT_EQ(line["id"], "a");
    EXPECT_EQ(line["ns"].size(), 2u);
    EXPECT_LE(line["ns"]["forward"].get<long long>(), line["ns"]["posted"].get<long long>());
    EXPECT_EQ(line["page_ms"], nlohmann::json({{"page_in", 10.5}, {"page_out", 11.0}}));
    std::filesystem::remove(path);
}

}  // namespace
