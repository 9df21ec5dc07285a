// Scenario files are checked whole before anything runs: every refusal
// names the file and the line of the offending node.
#include <gtest/gtest.h>

#include <string>

#include "sim/scenario/scenario.h"

namespace {

using scenario::StepKind;

// Apart from the last, every step takes exactly one line of the text, and two lines stand before
// the first. The checks below rely on both, so a new step must keep to one line or go at the end.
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
        "  - expect: {windows: [1, 4], mode: settings}\n"
        "  - focus: home\n"
        "  - signal: __Orvetta_exit__\n"
        "  - gps: log:garmin25lp.log\n"
        "  - fail-if: {command: POWER_OFF, reason: the module went off}\n"
        "  - wait-for: {elapsed: 600000}\n"
        "  - expect: {screen: {png: menu.png, x: 10, y: 20, w: 30, h: 40, tolerance: [1, 2, 3],\n"
        "      budget: 5, masks: [{x: 12, y: 22, w: 4, h: 4}]}}\n";
    scenario::Scenario s;
    std::string error;
    ASSERT_TRUE(scenario::LoadText("a.yaml", text, &s, &error)) << error;
    EXPECT_EQ(s.name, "a round");
    ASSERT_EQ(s.steps.size(), 16u);
    // In the order of the text. Inserting a step shifts this table and every fixed index used
    // further down.
    const StepKind kinds[] = {
        StepKind::kLaunch, StepKind::kWaitFor, StepKind::kTap,     StepKind::kTap,
        StepKind::kPress,  StepKind::kRelease, StepKind::kPower,   StepKind::kWaitFor,
        StepKind::kExpect, StepKind::kExpect,  StepKind::kFocus,   StepKind::kSignal,
        StepKind::kGps,    StepKind::kFailIf,  StepKind::kWaitFor, StepKind::kExpect};
    for (size_t i = 0; i < s.steps.size(); ++i) {
        EXPECT_EQ(s.steps[i].kind, kinds[i]) << i;
        EXPECT_EQ(s.steps[i].line, static_cast<int>(i) + 3) << i;
    }
    EXPECT_EQ(s.steps[1].timeoutMs, 5000u);
    EXPECT_EQ(s.steps[7].timeoutMs, 10000u) << "the default wait";
    EXPECT_EQ(s.steps[2].button, "Recorder");
    EXPECT_EQ(s.steps[3].x, 400);
    EXPECT_TRUE(s.steps[8].only);
    // Expected module values are kept as text, so the YAML boolean false is compared as the string
    // "false".
    EXPECT_EQ(s.steps[8].module.at("recording"), "false");
    // The description is fixed word for word: the commands come first, then the marker for only,
    // then the module fields as key=value.
    EXPECT_EQ(scenario::Describe(s.steps[8]), "expect commands RECORD_STOP (only) recording=false");
    EXPECT_EQ(s.steps[12].value, "log:garmin25lp.log");
    EXPECT_EQ(s.steps[13].what, "command");
    EXPECT_EQ(s.steps[13].reason, "the module went off");
    EXPECT_EQ(s.steps[14].what, "elapsed");
    // For elapsed the time to wait is itself stored as the timeout, which is why the file may not
    // give both; the refusals below include that pair.
    EXPECT_EQ(s.steps[14].timeoutMs, 600000u);
    const scenario::ScreenCheck& screen = s.steps[15].screen;
    // Stops the test if no screen check was read, since the png, region and mask checks below
    // would then look at an unfilled one.
    ASSERT_TRUE(s.steps[15].hasScreen);
    EXPECT_EQ(screen.png, "menu.png");
    EXPECT_EQ(screen.region.w, 30);
    // The list is red, green, blue in that order, so index 2 is the blue limit.
    EXPECT_EQ(screen.tolerance[2], 3);
    EXPECT_EQ(screen.budget, 5u);
    ASSERT_EQ(screen.masks.size(), 1u);
    // A mask keeps the screen coordinates as written: 12, not 2 as it would be relative to the
    // region that starts at x = 10.
    EXPECT_EQ(screen.masks[0].x, 12);
}

TEST(ScenarioFile, RefusesWithFileAndLine) {
    struct Case {
        const char* text;
        // The start of the expected message, with the file name and line. It needs to go only as
        // far as tells this refusal from others.
        const char* error;
    };
    // The line is that of the offending node, not always of its step: a bad tolerance or mask on a
    // wrapped line reports 3, while a missing png reports 2, where the screen map starts. The
    // unclosed list fixes no line number, only the file name. The last row has a valid step before
    // the unknown key, so a good beginning does not get a file accepted.
    const Case cases[] = {
        {"steps:\n  - launch: Kickstand\n  - jump: 3\n", "f.yaml:3: unknown step \"jump\""},
        {"steps:\n  - tap: {x: 1}\n", "f.yaml:2: tap wants both x and y"},
        {"steps:\n  - tap: {x: 1, y: -4}\n", "f.yaml:2: y must be a whole number from 0 to 4095"},
        {"steps:\n  - power: off\n", "f.yaml:2: power is suspend or resuming, not \"off\""},
        {"steps:\n  - launch: Explorer\n", "f.yaml:2: launch starts Kickstand or QZOrvetta"},
        {"steps:\n  - wait-for: {mode: menu}\n", "f.yaml:2: no mode \"menu\""},
        {"steps:\n  - wait-for: {window: 3}\n", "f.yaml:2: the OSD windows are 1, 2 and 4"},
        {"steps:\n  - wait-for: {command: TIME, mode: none}\n",
         "f.yaml:2: wait-for looks for one thing at a time"},
        {"steps:\n  - focus: kickstand\n", "f.yaml:2: focus goes to home or frontend"},
        {"steps:\n  - signal: __Other__\n", "f.yaml:2: signal sets __Orvetta_exit__"},
        {"steps:\n  - gps: \"log:\"\n", "f.yaml:2: gps is drive, none or log:NAME"},
        {"steps:\n  - fail-if: {console: x}\n", "f.yaml:2: fail-if wants a reason"},
        {"steps:\n  - fail-if: {reason: x}\n", "f.yaml:2: fail-if wants a command, a mode"},
        {"steps:\n  - wait-for: {elapsed: 5, timeout: 9}\n",
         "f.yaml:2: wait-for elapsed waits for the time alone"},
        {"steps:\n  - expect: {screen: {x: 0, y: 0, w: 8, h: 8}}\n",
         "f.yaml:2: screen wants the png"},
        {"steps:\n  - expect: {screen: {png: a.png, x: 0, y: 0, w: 0, h: 8}}\n",
         "f.yaml:2: w must be a whole number from 1"},
        {"steps:\n  - expect: {screen: {png: a.png, x: 0, y: 0, w: 8, h: 8,\n"
         "      tolerance: [1, 2]}}\n",
         "f.yaml:3: tolerance is one number or [red, green, blue]"},
        {"steps:\n  - expect: {screen: {png: a.png, x: 0, y: 0, w: 8, h: 8,\n"
         "      masks: [{x: 1, y: 1, w: 2}]}}\n",
         "f.yaml:3: a mask wants x, y, w and h"},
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
        // A fresh scenario and error for each row, so nothing left by one refusal can satisfy the
        // next.
        scenario::Scenario s;
        std::string error;
        EXPECT_FALSE(scenario::LoadText("f.yaml", c.text, &s, &error));
        // rfind with position 0 can match only at the very start, so this is a prefix test: text
        // after the expected part is allowed, text before it is not.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

}  // namespace
