// The token dialog: the number, Enter and Esc, and the hidden mode from the
// token to a replaced program.
#include "editor_harness.h"
#include "token/token_dialog.h"

namespace fs = std::filesystem;
using namespace zelm::builder;
using namespace builder_test;

TEST(TokenNumber, ParsesLikeASignedInteger) {
    const std::pair<const char*, int32_t> cases[] = {{"52937", 52937},
                                                     {" -12x", -12},
                                                     {"+7", 7},
                                                     {"abc", 0},
                                                     {"", 0},
                                                     {"99999999999", 2147483647},
                                                     {"-99999999999", -2147483647 - 1},
                                                     {"0052937", 52937}};
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseTokenNumber(text), value) << text;
}

namespace {

// Views made for the token dialog; each editor view gets `editor_steps`.
class TokenTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        env_.program = program_;
        env_.temp_dir = temp_;
    }

    DialogViewFactory Factory() {
        return [this](int dialog_id) -> std::unique_ptr<zelm::ui::View> {
            auto view =
                std::make_unique<zelm::ui::HeadlessView>(DialogControls(dialog_id), std::vector<int>{});
            auto* raw = view.get();
            raw->set_message_box_answerer([this](const zelm::ui::MessageBoxRequest& r) {
                messages_.push_back(r.caption + "|" + r.text);
                return zelm::ui::answer::kOk;
            });
            if (dialog_id == token_id::kDialog) {
                token_steps_(*raw);
            } else {
                ++editors_opened_;
                editor_steps_(*raw);
            }
            return view;
        };
    }

    EditorEnvironment env_;
    std::function<void(zelm::ui::HeadlessView&)> token_steps_ = [](auto&) {};
    std::function<void(zelm::ui::HeadlessView&)> editor_steps_ = [](auto&) {};
    std::vector<std::string> messages_;
    int editors_opened_ = 0;
};

void type(zelm::ui::HeadlessView& view, int id, std::string text) {
    view.post([&view, id, text] { view.set_text(id, text); });
}

}  // namespace

// Enter runs the editor once and the key goes no further: the token dialog
// ends with the editor's code, not with a second OK.
TEST_F(TokenTest, EnterOpensTheEditorOnceAndEndsWithItsCode) {
    token_steps_ = [](zelm::ui::HeadlessView& v) {
        type(v, token_id::kNumber, "1");
        v.press_key(zelm::ui::key::kEnter);
    };
    editor_steps_ = [](zelm::ui::HeadlessView& v) { v.request_close(); };
    EXPECT_EQ(RunTokenDialog(Factory(), env_), zelm::ui::id::kCancel);
    EXPECT_EQ(editors_opened_, 1);
    EXPECT_EQ(messages_, std::vector<std::string>{"|Nothing to change."});
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(TokenTest, EscapeAndCancelEndWithoutTheEditor) {
    for (auto step : {std::function<void(zelm::ui::HeadlessView&)>(
                          [](zelm::ui::HeadlessView& v) { v.press_key(zelm::ui::key::kEscape); }),
                      std::function<void(zelm::ui::HeadlessView&)>(
                          [](zelm::ui::HeadlessView& v) { v.click(token_id::kCancel); }),
                      std::function<void(zelm::ui::HeadlessView&)>(
                          [](zelm::ui::HeadlessView& v) { v.request_close(); })}) {
        token_steps_ = step;
        EXPECT_EQ(RunTokenDialog(Factory(), env_), zelm::ui::id::kCancel);
    }
    EXPECT_EQ(editors_opened_, 0);
}

// The whole hidden mode: the unlock token, a title and settings saved, the
// program replaced, exit code 88.
TEST_F(TokenTest, TheUnlockTokenLetsTheEditorReplaceTheProgram) {
    token_steps_ = [](zelm::ui::HeadlessView& v) {
        type(v, token_id::kNumber, "52937");
        v.click(token_id::kOk);
    };
    editor_steps_ = [](zelm::ui::HeadlessView& v) {
        type(v, editor_id::kNewTitle, "Packaged");
        type(v, editor_id::kSettings, "[SETTING]\n");
        v.click(editor_id::kSaveClose);
    };
    EXPECT_EQ(RunTokenDialog(Factory(), env_), kReplacedExitCode);
    auto run = run_program(program_);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output.substr(0, 15), "title=Packaged\n");
    EXPECT_TRUE(leftovers().empty());
}
