/*
 * Runs short scripts that show dialogs, press keys, activate applications or call the shell, and
 * checks both the value the script returns and what reached the backend. The fixture connects each
 * script to a recording backend, so a test queues its answers first, then calls run(), then reads
 * the log. The later tests use ShellCommand directly or a script without a backend, and those
 * start real shell processes.
 */
#include "Platform/AppleScript/AppleScript.hpp"
#include "Platform/AppleScript/RecordingDesktopActions.hpp"
#include "Platform/AppleScript/ShellCommand.hpp"
#include "Platform/AppleScript/Tests/DescriptorText.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

class DesktopActionTest : public ::testing::Test {
protected:
    // Replaces the previous script but keeps the same backend, so within one test the action log
    // and the unused queued answers carry over from one run to the next.
    std::expected<Descriptor, AppleScriptError> run(const std::string& source) {
        script_ = AppleScript::create(source);
        script_->setDesktopActions(actions_);
        return script_->execute();
    }
    std::shared_ptr<RecordingDesktopActions> actions_ = std::make_shared<RecordingDesktopActions>();
    std::unique_ptr<AppleScript> script_;
};

// The queued reply wins over the default button. The script names that default by position, and
// the request carries it as the button's text, "One".
TEST_F(DesktopActionTest, DialogReturnsTheButtonPressed) {
    actions_->queueDialogReply({"Two", false, ""});
    auto r = run("display dialog \"Pick\" buttons {\"One\", \"Two\"} default button 1");
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(testing::describe(*r), "{button returned:\"Two\"}");
    ASSERT_EQ(actions_->dialogs().size(), 1u);
    EXPECT_EQ(actions_->dialogs()[0].defaultButton, "One");
    EXPECT_FALSE(actions_->dialogs()[0].cancelButton);
}

// A dialog that names no buttons still treats "Cancel" as the canceling one, so the reply becomes
// error -128 and the second line of the script does not run.
TEST_F(DesktopActionTest, CancelButtonRaisesUserCanceled) {
    actions_->queueDialogReply({"Cancel", false, ""});
    auto r = run("display dialog \"Sure?\"\n\"not reached\"");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, -128);
    EXPECT_EQ(r.error().message, "User canceled.");
}

// With a cancel button clause the canceling button can have another name, here "Stop", and the
// error reaches the script's own handler.
TEST_F(DesktopActionTest, CancelCanBeCaughtLikeAnyError) {
    actions_->queueDialogReply({"Stop", false, ""});
    auto r = run("try\ndisplay dialog \"x\" buttons {\"Go\", \"Stop\"} cancel button \"Stop\"\non error m number n\nreturn n\nend try");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->integerValue(), -128);
}

// The gave up field appears when the script asks for a timeout; the first dialog test has none and
// gets a record with button returned alone.
TEST_F(DesktopActionTest, GivingUpReportsGaveUpWithAnEmptyButton) {
    actions_->queueDialogReply({"", true, ""});
    auto r = run("display dialog \"x\" buttons {\"OK\"} giving up after 3");
    ASSERT_TRUE(r);
    EXPECT_EQ(testing::describe(*r), "{button returned:\"\", gave up:true}");
    EXPECT_EQ(actions_->dialogs()[0].givingUpAfter, 3.0);
}

TEST_F(DesktopActionTest, DefaultAnswerComesBackAsTextReturned) {
    actions_->queueDialogReply({"OK", false, "typed"});
    auto r = run("text returned of (display dialog \"Name?\" default answer \"\")");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stringValue(), "typed");
}

// No reply is queued, so the recorder presses the default button and "B" comes back.
TEST_F(DesktopActionTest, AlertCarriesMessageAndStyle) {
    auto r = run("display alert \"Head\" message \"Body\" as critical buttons {\"A\", \"B\"} default button \"B\"");
    ASSERT_TRUE(r);
    EXPECT_EQ(actions_->actions(), (std::vector<std::string>{
                                       R"(display alert "Head" message "Body" as critical buttons {"A", "B"} default button "B")"}));
    EXPECT_EQ(testing::describe(*r), "{button returned:\"B\"}");
}

// Two ways to get -50: four buttons, and a default button number beyond the end of a list of one.
// The backend is set in both runs, so the error is about the parameters and not about a lack of
// user interaction.
TEST_F(DesktopActionTest, BadButtonsAreAParameterError) {
    auto r = run("display dialog \"x\" buttons {\"a\", \"b\", \"c\", \"d\"}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, -50);
    r = run("display dialog \"x\" buttons {\"a\"} default button 2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, -50);
}

TEST_F(DesktopActionTest, DialogHandlerInstalledByTheApplicationAnswers) {
    auto actions = std::make_shared<RecordingDesktopActions>();
    // Nothing is queued on this recorder, so showDialog passes the request to the handler, which
    // presses the last button.
    actions->setDialogHandler([](const DialogRequest& request) { return DialogReply{request.buttons.back(), false, ""}; });
    auto script = AppleScript::create("button returned of (display dialog \"x\" buttons {\"a\", \"z\"})");
    script->setDesktopActions(actions);
    auto r = script->execute();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->stringValue(), "z");
}

// No backend is set here, so the dialog fails with -1713 instead of waiting for an answer.
TEST_F(DesktopActionTest, WithoutABackendUserInteractionIsRefused) {
    auto script = AppleScript::create("display dialog \"x\"");
    auto r = script->execute();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, -1713);
    EXPECT_EQ(r.error().message, "No user interaction allowed.");
}

// A list of key codes is recorded as one action per code, each with the same modifiers, and a
// single modifier without braces is written like a list of one. The same keystroke told to another
// application is not understood and gives -1708.
TEST_F(DesktopActionTest, KeystrokesNeedSystemEventsAndCarryModifiers) {
    auto r = run(
        "tell application \"System Events\"\n"
        "keystroke \"a\" using {command down, shift down}\n"
        "key code {123, 124} using option down\n"
        "end tell");
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(actions_->actions(), (std::vector<std::string>{R"(keystroke "a" using {command down, shift down})",
                                                             "key code 123 using {option down}", "key code 124 using {option down}"}));
    r = run("tell application \"Safari\" to keystroke \"a\"");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, -1708);
}

// The last activate stands outside any tell and names no application. It succeeds but leaves no
// line in the log, which is why three commands give two actions.
TEST_F(DesktopActionTest, ActivateTakesTheTellTargetOrADirectApplication) {
    auto r = run("activate application \"TextEdit\"\ntell application \"Safari\" to activate\nactivate");
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(actions_->actions(), (std::vector<std::string>{R"(activate "TextEdit")", R"(activate "Safari")"}));
}

// One trailing newline is removed and the others become carriage returns, so "one\ntwo\n\n" turns
// into "one\rtwo\r". A nonzero status raises an error whose number is the status and whose message
// is the error output without its last newline.
TEST_F(DesktopActionTest, ShellResultFromTheBackendIsReshapedLikeAppleScriptDoes) {
    actions_->queueShellResult({0, "one\ntwo\n\n", ""});
    actions_->queueShellResult({3, "", "bad thing\n"});
    auto r = run("set a to do shell script \"printf x\"\ntry\ndo shell script \"exit 3\"\non error m number n\nreturn {a, m, n}\nend try");
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(testing::describe(*r), "{\"one\rtwo\r\", \"bad thing\", 3}");
    EXPECT_EQ(actions_->actions(), (std::vector<std::string>{R"(do shell script "printf x")", R"(do shell script "exit 3")"}));
}

TEST(ShellCommandTest, RunsThroughShAndCapturesBothStreams) {
    auto r = ShellCommand::run("echo out; echo err >&2; exit 7");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.errorOutput, "err\n");
}

// cat reads end of file at once and exits with 0; with an inherited terminal it would wait for
// typing.
TEST(ShellCommandTest, StandardInputIsClosedSoCommandsDoNotWait) {
    auto r = ShellCommand::run("cat");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

// $$ is the shell's own process id, so sh itself is ended by SIGTERM, signal 15, and the status is
// 143.
TEST(ShellCommandTest, SignalledCommandReportsShellStyleStatus) {
    auto r = ShellCommand::run("kill -TERM $$");
    EXPECT_EQ(r.status, 128 + 15);
}

// 300000 bytes are more than a Linux pipe holds by default, 65536, so the command can finish only
// if both streams are drained while it runs.
TEST(ShellCommandTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto r = ShellCommand::run("head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.size(), 300000u);
    EXPECT_EQ(r.errorOutput.size(), 300000u);
}

TEST(ShellScriptTest, QuotedFormKeepsTheScanAsOneArgument) {
    // Without a backend the engine runs the command itself.
    auto script = AppleScript::create("set v to \"a'b; echo injected\"\ndo shell script \"printf %s \" & quoted form of v");
    auto r = script->execute();
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_EQ(r->stringValue(), "a'b; echo injected");
}

// Goes through a real shell: the exit status 2 becomes the error number, and the text echoed to
// standard error becomes the message, less its newline.
TEST(ShellScriptTest, FailingCommandGivesItsStatusAndErrorText) {
    auto script = AppleScript::create("do shell script \"echo nope >&2; exit 2\"");
    auto r = script->execute();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().number, 2);
    EXPECT_EQ(r.error().message, "nope");
}

}  // namespace
}  // namespace platform
