// The prompts' checks and answers, and the pass-phrase entries, without a window.
#include "transfer/prompt_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "app/passphrase_entry.h"
#include "engine/answers.h"
#include "tests/app/app_fixture.h"

namespace {

// Each prompt passes its own answers through; every other result is Cancel.
TEST(PromptAnswers, OnlyAPromptsOwnAnswersPassEverythingElseIsCancel) {
    // Case pairs the prompt's label for the trace, the function that turns a raw dialog result
    // into the answer the caller acts on, and the results that prompt's own buttons can produce.
    struct Case {
        const char* prompt;
        int (*answer)(int);
        std::vector<int> own;
    };
    // All four prompts share 1 and 2; replace and failed also let 1136 and 7 through, permissions
    // has 1373 and 1374, and version control has 1324. So 1136 given to the permissions answer
    // must come back as 2.
    const Case cases[] = {
        {"replace", ReplaceAnswer, {1, 1136, 7, 2}},
        {"failed", TransferFailedAnswer, {1, 1136, 7, 2}},
        {"permissions", PermissionsFailedAnswer, {1, 1373, 1374, 2}},
        {"version", VersionControlAnswer, {1, 1324, 2}},
    };
    for (const Case& c : cases) {
        // Every failure inside the loop is labelled with the prompt's name, because the same
        // checks run for all four functions.
        SCOPED_TRACE(c.prompt);
        // Each own answer is returned unchanged.
        for (int own : c.own) EXPECT_EQ(c.answer(own), own);
        // 0: a dialog whose loop ended with the program; 6 and 3: a message box's yes and ignore.
        for (int other : {0, -1, 3, 6, 7, 1136, 1324, 1373, 1374, 12325}) {
            // Values that are this prompt's own answers were checked above and are skipped here.
            // For "version", 7 and 1136 are not its own, so both must map to 2.
            if (std::find(c.own.begin(), c.own.end(), other) != c.own.end()) continue;
            // 2 is the Cancel result, the same value ExpectButtons in the widget tests expects
            // from Escape or from closing the window.
            EXPECT_EQ(c.answer(other), 2) << other;
        }
    }
}

// CheckPassPhrase returns the text of the first problem it finds, or an empty string when it
// accepts the phrase. The limits apply to the UTF-8 bytes: 8 to 128 inclusive.
TEST(PassPhraseCheck, LengthCountsBytesAndComesBeforeTheConfirmation) {
    const std::string too_short = "Encryption passphrase too short. Must be 8 or more characters";
    const std::string too_long = "Encryption passphrase too long. Must be 128 characters or less";
    const std::string mismatch = "Confirmation passphrase does not match";
    const std::string two_byte = "\xC3\xA4";  // a-umlaut: one character, two bytes
    // clear_text means the phrase is shown in clear, and typed means it was typed rather than
    // picked from the list. An empty expected text means accepted.
    struct Case {
        std::string phrase, confirmation;
        bool clear_text, typed;
        std::string expected;
    };
    // Boundaries in bytes: 7 and 129 fail, 8 and 128 pass.
    const Case cases[] = {
        {std::string(7, 'a'), std::string(7, 'a'), false, true, too_short},
        {std::string(8, 'a'), std::string(8, 'a'), false, true, ""},
        {std::string(128, 'a'), std::string(128, 'a'), false, true, ""},
        {std::string(129, 'a'), std::string(129, 'a'), false, true, too_long},
        // Four characters, eight bytes: long enough. 65 characters, 130 bytes: more than the engine takes.
        {two_byte + two_byte + two_byte + two_byte, "", true, true, ""},
        {[&] {
             // Built in a lambda so the 65-fold repetition can sit in the initializer list: 65 × 2
             // = 130 bytes, over the limit although only 65 characters.
             std::string s;
             for (int i = 0; i < 65; ++i) s += two_byte;
             return s;
         }(),
         "", true, true, too_long},
        {"", "", false, false, too_short},
        // The length is reported before a wrong confirmation.
        {"short", "other", false, true, too_short},
        {"a typed phrase", "a typed phrasf", false, true, mismatch},
        {"a typed phrase", "", true, true, ""},     // clear text is its own confirmation
        {"a chosen phrase", "", false, false, ""},  // a phrase from the list needs none
    };
    for (const Case& c : cases) {
        // The trace shows the byte count rather than the phrase, since several phrases are long
        // runs of one letter.
        SCOPED_TRACE(c.phrase.size());
        EXPECT_EQ(CheckPassPhrase(c.phrase, c.confirmation, c.clear_text, c.typed), c.expected);
    }
}

TEST(VersionControlCheck, RetentionPeriodIsCheckedFirst) {
    const std::string period = "Please specify a retention period greater than 0 days.";
    const std::string versions = "Please specify number of versions greater than 0.";
    // The first argument is the number of versions and the second the period. (3, 0) fails on the
    // period, (0, 7) fails on the versions, and (0, 0) reports only the period.
    EXPECT_EQ(CheckVersionControl(0, 0), period);
    EXPECT_EQ(CheckVersionControl(3, 0), period);
    EXPECT_EQ(CheckVersionControl(0, 7), versions);
    EXPECT_EQ(CheckVersionControl(1, 1), "");
}

TEST(VersionControlCheck, DigitsFieldsAndDefaults) {
    // An empty field reads as 0, and leading zeros are dropped.
    EXPECT_EQ(DigitsValue(""), 0);
    EXPECT_EQ(DigitsValue("007"), 7);
    EXPECT_EQ(DigitsValue("99999"), 99999);
    // Six digits, a sign, letters, a blank or a decimal point give no value at all, which is what
    // EXPECT_FALSE tests.
    for (const char* bad : {"100000", "-1", "+1", "1a", " 1", "1.5"}) EXPECT_FALSE(DigitsValue(bad)) << bad;
    EXPECT_EQ(DefaultRetentionPeriod("7"), 7);
    // A default period that is not digits falls back to 0.
    EXPECT_EQ(DefaultRetentionPeriod("seven"), 0);
    EXPECT_EQ(DefaultRetentionUnit("Months"), "Months");
    // "Months" is kept as the default unit, while "Weeks" becomes "Days".
    EXPECT_EQ(DefaultRetentionUnit("Weeks"), "Days");
}

// Only the first failing field is reported, so each case is built so that its earlier fields are
// either valid or empty.
TEST(TransferOptionsCheck, BlocksizeThenLreclThenRecfmThenFolder) {
    const std::string blk = "Invalid blocksize.", lrecl = "Invalid lrecl.", recfm = "Invalid recfm.",
                      folder = "Please specify a folder on the archive server";
    struct Case {
        TransferOptionValues values;
        bool editable;
        std::string expected;
    };
    // The braces fill folder, recfm, lrecl and blksize in that order. Empty attributes pass, so
    // only the folder is required.
    const Case cases[] = {
        {{"\\data", "", "", ""}, true, ""},  // only the folder is required
        {{"\\data", "FB", "80", "27920"}, true, ""},
        {{"\\data", "VBSA", "", ""}, true, ""},
        {{"", "X", "8x", "2a"}, true, blk},  // every field wrong: blocksize first
        {{"", "X", "8x", "2"}, true, lrecl},
        {{"", "X", "80", "2"}, true, recfm},
        {{"", "FB", "80", "2"}, true, folder},
        {{"\\data", "fb", "", ""}, true, recfm},  // capitals only
        {{"\\data", "FBAMS", "", ""}, true, recfm},
        {{"\\data", "FB ", "", ""}, true, recfm},
        {{"\\data", "", "-80", ""}, true, lrecl},
        // The "FILE" class shows the attributes disabled: values the user cannot change pass.
        {{"\\data", "X", "8x", "2a"}, false, ""},
        {{"", "X", "8x", "2a"}, false, folder},
    };
    for (const Case& c : cases) {
        // The trace joins the four fields with "|" so that a failing case can be identified.
        SCOPED_TRACE(c.values.recfm + "|" + c.values.lrecl + "|" + c.values.blksize + "|" + c.values.folder);
        // With editable false the attribute checks are skipped and only the folder is checked.
        EXPECT_EQ(CheckTransferOptions(c.values, c.editable), c.expected);
    }
}

TEST(PassPhraseEntries, MaskedOrClearBehindTheStamp) {
    // "secret phrase" has 13 characters, so it becomes 13 stars.
    EXPECT_EQ(MaskedPassPhrase("secret phrase"), std::string(13, '*'));
    // The literal is split before "e" because "\x9Fe" would otherwise be read as one hex escape.
    // The bytes are 1+1+2+2+1 = 7, which is five characters and so five stars.
    EXPECT_EQ(MaskedPassPhrase("gr\xC3\xBC\xC3\x9F"
                               "e"),
              "*****");  // one star per character, not per byte
    EXPECT_EQ(MaskedPassPhrase(""), "");
    // The entry text is the stamp, four spaces, and then the phrase or its mask; "my phrase" has 9
    // characters and masks to 9 stars.
    EXPECT_EQ(PassPhraseEntryText("01/02/2024 10:00:00 AM", "my phrase", true),
              "01/02/2024 10:00:00 AM    my phrase");
    EXPECT_EQ(PassPhraseEntryText("01/02/2024 10:00:00 AM", "my phrase", false),
              "01/02/2024 10:00:00 AM    *********");
}

// Builds the application object over recording window and admin services and unbuilt scheduler
// services, with no Qt application.
class PassPhraseEntryApp : public ::testing::Test {
  protected:
    RecordingWindowPorts windows;
    RecordingAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    // Members are initialized in declaration order, so app must come after the three services it
    // is given.
    CQuarlowwApp app{windows, admin, scheduler};
};

TEST_F(PassPhraseEntryApp, EveryItemOfTheListInOrderAndAChoiceDeliversItsPhrase) {
    // This format gives 4+1+2+1+2+1+2+1+2+1+2 = 19 characters, which is the stamp length checked
    // below.
    app.date_time_format = "%Y-%m-%d %H:%M:%S";
    ASSERT_TRUE(app.AddPassPhraseItem(CPassPhraseItem("first phrase", 1'700'000'000, 1)));
    ASSERT_TRUE(app.AddPassPhraseItem(CPassPhraseItem("second one", 1'700'000'060, 2)));
    // "first phrase" has 12 characters and "second one" has 10. The second entry therefore ends
    // with four spaces and 10 stars, 14 characters in all.
    const std::vector<std::string> masked = PassPhraseEntryTexts(app, false);
    ASSERT_EQ(masked.size(), 2u);
    EXPECT_EQ(masked[0], PassPhraseStampText(app, 1'700'000'000) + "    ************");
    EXPECT_EQ(masked[1].substr(masked[1].size() - 14), "    **********");
    EXPECT_EQ(PassPhraseEntryTexts(app, true)[1], PassPhraseStampText(app, 1'700'000'060) + "    second one");
    EXPECT_EQ(PassPhraseStampText(app, 1'700'000'000).size(), 19u);

    // The choice travels as the posted message and gives the phrase, never the entry's text.
    const auto posted = PassPhraseChoice::Choose(app, 1);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->message, WM_SET_PASSPHRASE_TEXT);
    // 1132 is the control the dialog tests read as the phrase combo.
    EXPECT_EQ(posted->control, 1132);
    // Deliver gives the stored phrase, not the "stamp    ****" entry text.
    EXPECT_EQ(PassPhraseChoice::Deliver(*posted), "second one");
    PassPhraseTextMessage other = *posted;
    // 1124 is the confirmation edit. A message addressed to any control other than the combo
    // delivers nothing.
    other.control = 1124;
    EXPECT_FALSE(PassPhraseChoice::Deliver(other));
    // Index 2 is past the end of a two-item list, and -1 is negative; both give no message.
    EXPECT_FALSE(PassPhraseChoice::Choose(app, 2));
    EXPECT_FALSE(PassPhraseChoice::Choose(app, -1));
}

TEST(PassPhraseEntryStateTest, TypingNeedsConfirmationChoosingDoesNot) {
    PassPhraseEntryState s;
    EXPECT_FALSE(s.confirmation_enabled);
    // Typing marks the phrase as typed and asks for a confirmation.
    s.OnEdit();
    EXPECT_TRUE(s.typed);
    EXPECT_TRUE(s.confirmation_enabled);
    // Choosing from the list clears typed and records the index.
    s.OnChoose(0);
    EXPECT_FALSE(s.typed);
    EXPECT_EQ(s.chosen_index, 0);
    // Clear text turns off the confirmation. An edit while in clear text does not set typed.
    s.OnClearText(true);
    EXPECT_FALSE(s.confirmation_enabled);
    s.OnEdit();  // ignored while the phrase is shown in clear
    EXPECT_FALSE(s.typed);
    // Turning clear text off enables the confirmation again here, after a choice, without waiting
    // for a new edit.
    s.OnClearText(false);
    EXPECT_TRUE(s.confirmation_enabled);
}

}  // namespace
