// Scenario files are checked whole before anything runs: every refusal
// names the file and the line of the offending node.
#include <gtest/gtest.h>

#include <string>

#include "sim/scenario/scenario.h"

namespace {

using scenario::StepKind;

TEST(ScenarioFile, ReadsEveryStepWithItsLine) {
    const std::string text =
        "name: a round\n"
        "steps:\n"
        "  - launch: Kickstand\n"
        "  - wait-for: {mode: main_menu, timeout: 5000}\n"
        "  - tap: Recorder\n"
        "  - tap: {x: 400, y: 200}\n"
        "  - press: {x: 1, y: 2}\n"
        "  - release: {x: 1, y: 2}\n"
        "  - power: suspend\n"
        "  - wait-for: {console: \"Set led[01]\"}\n"
        "  - expect: {commands: [RECORD_STOP], only: true, module: {recording: false}}\n"
        "  - expect: {windows: [1, 4], mode: settings}\n";
    scenario::Scenario s;
    std::string error;
    ASSERT_TRUE(scenario::LoadText("a.yaml", text, &s, &error)) << error;
    EXPECT_EQ(s.name, "a round");
    ASSERT_EQ(s.steps.size(), 10u);
    const StepKind kinds[] = {StepKind::kLaunch, StepKind::kWaitFor, StepKind::kTap,
                              StepKind::kTap,    StepKind::kPress,   StepKind::kRelease,
                              StepKind::kPower,  StepKind::kWaitFor, StepKind::kExpect,
                              StepKind::kExpect};
    for (size_t i = 0; i < s.steps.size(); ++i) {
        EXPECT_EQ(s.steps[i].kind, kinds[i]) << i;
        EXPECT_EQ(s.steps[i].line, static_cast<int>(i) + 3) << i;
    }
    EXPECT_EQ(s.steps[1].timeoutMs, 5000u);
    EXPECT_EQ(s.steps[7].timeoutMs, 10000u) << "the default wait";
    EXPECT_EQ(s.steps[2].button, "Recorder");
    EXPECT_EQ(s.steps[3].x, 400);
    EXPECT_TRUE(s.steps[8].only);
    EXPECT_EQ(s.steps[8].module.at("recording"), "false");
    EXPECT_EQ(scenario::Describe(s.steps[8]), "expect commands RECORD_STOP (only) recording=false");
}

TEST(ScenarioFile, RefusesWithFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"steps:\n  - launch: Kickstand\n  - jump: 3\n", "f.yaml:3: unknown step \"jump\""},
        {"steps:\n  - tap: {x: 1}\n", "f.yaml:2: tap wants both x and y"},
        {"steps:\n  - tap: {x: 1, y: -4}\n", "f.yaml:2: y must be a whole number from 0 to 4095"},
        {"steps:\n  - power: off\n", "f.yaml:2: power is suspend or resuming, not \"off\""},
        {"steps:\n  - launch: Explorer\n", "f.yaml:2: launch starts Kickstand or QZOrvetta"},
        {"steps:\n  - wait-for: {mode: menu}\n", "f.yaml:2: no mode \"menu\""},
        {"steps:\n  - wait-for: {window: 3}\n", "f.yaml:2: the OSD windows are 1, 2 and 4"},
        {"steps:\n  - wait-for: {command: TIME, mode: none}\n",
         "f.yaml:2: wait-for waits for one thing at a time"},
        {"steps:\n  - wait-for: {command: TIME, timeout: 0}\n",
         "f.yaml:2: timeout (unit ms) must be a whole number from 1"},
        {"steps:\n  - wait-for: {console: \"(\"}\n", "f.yaml:2: not a regular expression"},
        {"steps:\n  - expect: {only: true}\n", "f.yaml:2: only goes with commands"},
        {"steps:\n  - expect: {commands: TIME}\n", "f.yaml:2: commands is a list"},
        {"steps:\n  - expect: {colour: red}\n", "f.yaml:2: expect has no \"colour\""},
        {"steps:\n  - {tap: Recorder, power: suspend}\n", "f.yaml:2: a step is one of"},
        {"name: x\n", "f.yaml:1: a scenario wants a list of steps"},
        {"steps: [\n", "f.yaml:"},
        {"- 1\n- 2\n", "f.yaml:1: a scenario is a map"},
        {"steps:\n  - tap: Recorder\nextra: 1\n", "f.yaml:3: a scenario has no \"extra\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        scenario::Scenario s;
        std::string error;
        EXPECT_FALSE(scenario::LoadText("f.yaml", c.text, &s, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
