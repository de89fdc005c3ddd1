// The transfer prompts' widgets offscreen, driven as a user would: their buttons and answers,
// the order of their checks, the pass-phrase entry, and a picture of each.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "app/messages_dialog_port.h"
#include "tests/transfer/prompt_test_support.h"
#include "transfer/enckey_dialog.h"
#include "transfer/permissions_failed_dialog.h"
#include "transfer/replace_dialog.h"
#include "transfer/transfer_failed_dialog.h"
#include "transfer/transfer_options.h"
#include "transfer/version_control_dialog.h"

namespace {

using PromptsTest = PromptAppFixture;

// One button of a prompt: the identifier that Control takes and DoModal returns, and the caption
// including its "&" mnemonic marker.
struct ButtonRow {
    int id;
    const char* text;
};

// Each button answers its own identifier; Escape answers 2. run makes a fresh dialog and runs it.
void ExpectButtons(const std::vector<ButtonRow>& rows,
                   const std::function<int(std::function<void(PromptDialog*)>)>& run) {
    // Each row needs a fresh dialog, because the click ends that modal run. run builds the dialog,
    // schedules the step with WhenModal and returns DoModal's result.
    for (const ButtonRow& row : rows) {
        SCOPED_TRACE(row.text);
        QString text;
        // The step runs inside the modal loop, so the caption is captured there before the click,
        // and compared only after DoModal has returned.
        const int answer = run([&](PromptDialog* d) {
            auto* button = qobject_cast<QPushButton*>(d->Control(row.id));
            ASSERT_NE(button, nullptr);
            text = button->text();
            Click(d, row.id);
        });
        EXPECT_EQ(text, QString::fromUtf8(row.text));
        EXPECT_EQ(answer, row.id);
    }
    // Escape and closing the window give 2 for every prompt, including the transfer-failed prompt,
    // which has no button 2 in its table.
    EXPECT_EQ(run([](PromptDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }), 2);
    EXPECT_EQ(run([](PromptDialog* d) { d->close(); }), 2);
}

// Each table lists the prompt's buttons in the order shown. For version control only Cancel is
// listed, because its OK and use-for-all buttons validate first, as tested below.
TEST_F(PromptsTest, ButtonTables) {
    ExpectButtons({{1, "&Yes"}, {1136, "Yes to &All"}, {7, "&No"}, {2, "&Cancel"}}, [&](auto step) {
        CReplaceDialog d(&app);
        WhenModal(step);
        return d.DoModal();
    });
    ExpectButtons({{1, "&Yes"}, {1136, "Yes to &All"}, {7, "&No"}}, [&](auto step) {
        CTransferFailedDialog d(&app);
        WhenModal(step);
        return d.DoModal();
    });
    ExpectButtons({{1, "Ignore"}, {1373, "Ignore all"}, {1374, "Retry"}, {2, "Cancel"}}, [&](auto step) {
        CPermissionsFailedDialog d(&app);
        WhenModal(step);
        return d.DoModal();
    });
    ExpectButtons({{2, "Cancel"}}, [&](auto step) {
        CVersionControlDialog d(&app);
        WhenModal(step);
        return d.DoModal();
    });
}

// Counts the calls made to show the messages dialog.
class RecordingMessagesDialog : public MessagesDialogPort {
  public:
    void ShowMessagesDialog() override { ++shown; }
    int shown = 0;
};

TEST_F(PromptsTest, ACancelledStepOffersNoYesToAllAndMessagesKeepsThePromptOpen) {
    RecordingMessagesDialog messages;
    // The app keeps only the pointer, so messages must outlive the dialog run below.
    app.messages_dialog = &messages;
    CTransferFailedDialog d(&app);
    d.caption = "Transfer Cancelled, continue?";
    // With this false, 1136 stays in the dialog but is disabled.
    d.allow_yes_to_all = false;
    d.message = "/home/ann/a.txt\n\nTransfer Cancelled.\n\nDo you wish to continue with other transfers?";
    WhenModal([&](PromptDialog* dialog) {
        // The window title is the caller's caption with "ZQ " before it.
        EXPECT_EQ(dialog->windowTitle(), "ZQ Transfer Cancelled, continue?");
        EXPECT_FALSE(dialog->Control(1136)->isEnabled());
        EXPECT_EQ(static_cast<QLabel*>(dialog->Control(1226))->text(), d.message);
        // 1160 calls ShowMessagesDialog through app.messages_dialog and leaves the prompt open, so
        // it is the click on 7 that ends DoModal.
        Click(dialog, 1160);
        EXPECT_EQ(messages.shown, 1);
        EXPECT_TRUE(dialog->isVisible());
        Screenshot(dialog, "transfer_failed_dialog");
        Click(dialog, 7);
    });
    EXPECT_EQ(d.DoModal(), 7);

    // With nothing set by the caller, the default caption is used and Yes to All is enabled.
    CTransferFailedDialog failed(&app);
    WhenModal([](PromptDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "ZQ Transfer failed, continue?");
        EXPECT_TRUE(dialog->Control(1136)->isEnabled());
        Click(dialog, 1136);
    });
    EXPECT_EQ(failed.DoModal(), 1136);
}

TEST_F(PromptsTest, ReplaceDialogShowsTheCallersCaptionAndMessage) {
    CReplaceDialog d(&app);
    d.caption = "Create Folder?";
    d.folder_mode = true;
    d.message = "/home/ann/new folder";
    WhenModal([&](PromptDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "ZQ Create Folder?");
        // The replace prompt shows its message in 1137, whereas the failed prompt uses 1226.
        EXPECT_EQ(static_cast<QLabel*>(dialog->Control(1137))->text(), "/home/ann/new folder");
        Click(dialog, 1);
    });
    EXPECT_EQ(d.DoModal(), 1);

    CReplaceDialog file(&app);
    file.caption = "Confirm File Replacement";
    file.message =
        "/home/ann/report.txt\n\nFile already exists on the archive Server.\n\nDo you want to replace it?";
    WhenModal([&](PromptDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "ZQ Confirm File Replacement");
        Screenshot(dialog, "replace_dialog");
        Click(dialog, 1136);
    });
    EXPECT_EQ(file.DoModal(), 1136);

    // No caption is set, so the title checked comes from the permissions prompt itself.
    CPermissionsFailedDialog perms(&app);
    perms.message =
        "/home/ann/a.txt\n\nReading of Permissions failed. Reason: Permission denied\nClick IGNORE to "
        "bypass saving permissions, RETRY to retry or CANCEL to cancel all transfers.";
    WhenModal([&](PromptDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "ZQ Permission operation failed");
        Screenshot(dialog, "permissions_failed_dialog");
        Click(dialog, 1374);
    });
    EXPECT_EQ(perms.DoModal(), 1374);
}

// Types into a digits field as a user does.
void TypeNumber(PromptDialog* d, int id, const QString& text) {
    // The text goes to the spin box's inner QLineEdit so that the spin box's own validation sees
    // each key. Selecting everything first makes the new text replace the old one.
    auto* box = static_cast<QSpinBox*>(d->Control(id));
    auto* edit = box->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, text);
}

TEST_F(PromptsTest, VersionControlChecksThePeriodFirstAndUseForAllOnlyWhenAllowed) {
    // The defaults are held as text on the app; the dialog shows "7" as the number 7 and selects
    // "Months".
    app.defretperiod = "7";
    app.defretperiodunit = "Months";
    CVersionControlDialog d(&app);
    d.file_name = "/home/ann/report.txt";
    d.use_for_all_allowed = false;
    WhenModal([&](PromptDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "ZQ Version Control");
        EXPECT_FALSE(dialog->Control(1324)->isEnabled());
        EXPECT_EQ(static_cast<QSpinBox*>(dialog->Control(1050))->value(), 7);
        EXPECT_EQ(static_cast<QComboBox*>(dialog->Control(1234))->currentText(), "Months");
        // Untouched: the number of versions is 0.
        Click(dialog, 1);
        TypeNumber(dialog, 1050, "0");
        // Both fields are 0, so only the period is reported, in line with CheckVersionControl's
        // order.
        Click(dialog, 1);  // both 0: only the period is reported
        // A sign cannot be typed into the digits fields: only the digits arrive.
        TypeNumber(dialog, 1320, "-4");
        // The "-" key is rejected, so typing "-4" leaves 4.
        EXPECT_EQ(static_cast<QSpinBox*>(dialog->Control(1320))->value(), 4);
        TypeNumber(dialog, 1050, "30");
        // Versions 4 and period 30 both pass, so this OK closes the dialog with 1.
        Click(dialog, 1);
    });
    EXPECT_EQ(d.DoModal(), 1);
    // One box for each rejected click, in the order the clicks were made.
    EXPECT_EQ(boxes.texts,
              (std::vector<std::string>{"Please specify number of versions greater than 0.",
                                        "Please specify a retention period greater than 0 days."}));
    EXPECT_EQ(d.versions, 4);
    EXPECT_EQ(d.period, 30);
    EXPECT_EQ(d.unit, "Months");

    boxes.texts.clear();
    CVersionControlDialog all(&app);
    all.file_name = "/home/ann/report.txt";
    all.use_for_all_allowed = true;
    WhenModal([&](PromptDialog* dialog) {
        ASSERT_TRUE(dialog->Control(1324)->isEnabled());
        // The first click has versions still at 0 and is refused with the same box as OK would
        // show.
        Click(dialog, 1324);  // validated like OK
        TypeNumber(dialog, 1320, "3");
        // Index 0 of the unit combo is "Days", as the unit read back below confirms.
        static_cast<QComboBox*>(dialog->Control(1234))->setCurrentIndex(0);
        Screenshot(dialog, "version_control_dialog");
        Click(dialog, 1324);
    });
    EXPECT_EQ(all.DoModal(), 1324);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Please specify number of versions greater than 0."});
    EXPECT_EQ(all.versions, 3);
    // The period was left untouched, so the default 7 is what comes back.
    EXPECT_EQ(all.period, 7);
    EXPECT_EQ(all.unit, "Days");
}

TEST_F(PromptsTest, TransferOptionsReportsBlocksizeThenLreclThenFolder) {
    // With class "DSN" the attribute fields are editable; under "FILE" they are disabled, as
    // tested below.
    app.type = "DSN";
    CTransferOptions d(&app);
    d.folder = "";
    d.lrecl = "8x";
    d.blksize = "2a";
    WhenModal([&](PromptDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "ZQ Transfer Options");
        auto* lrecl = static_cast<QLineEdit*>(dialog->Control(1081));
        // The lrecl edit takes at most 5 characters.
        EXPECT_EQ(lrecl->maxLength(), 5);
        // Folder, lrecl and blocksize are all invalid, so only "Invalid blocksize." is shown.
        Click(dialog, 1);
        // 1082 is the blocksize field; with a valid value there, the next OK stops at lrecl.
        static_cast<QLineEdit*>(dialog->Control(1082))->setText("27920");
        Click(dialog, 1);
        lrecl->setText("80");
        // recfm is set before the third OK, so no "Invalid recfm." box appears between the lrecl
        // and folder boxes.
        static_cast<QLineEdit*>(dialog->Control(1080))->setText("FB");
        Click(dialog, 1);
        static_cast<QLineEdit*>(dialog->Control(1076))->setText("\\reports");
        Screenshot(dialog, "transfer_options");
        // Every field now passes and the dialog closes with 1.
        Click(dialog, 1);
    });
    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Invalid blocksize.", "Invalid lrecl.",
                                                     "Please specify a folder on the archive server"}));
    // Accepted values are copied back into the dialog object's fields.
    EXPECT_EQ(d.folder, "\\reports");
    EXPECT_EQ(d.recfm, "FB");
    EXPECT_EQ(d.lrecl, "80");
    EXPECT_EQ(d.blksize, "27920");

    // The "FILE" class shows the caller's attributes disabled; Cancel leaves the fields as given.
    app.type = "FILE";
    CTransferOptions file(&app);
    file.folder = "\\x";
    file.recfm = "VB";
    WhenModal([&](PromptDialog* dialog) {
        EXPECT_FALSE(dialog->Control(1080)->isEnabled());
        // 1211 is disabled under "FILE" as well as the recfm field 1080.
        EXPECT_FALSE(dialog->Control(1211)->isEnabled());
        EXPECT_EQ(static_cast<QLineEdit*>(dialog->Control(1080))->text(), "VB");
        static_cast<QLineEdit*>(dialog->Control(1076))->setText("\\changed");
        // Cancel returns 2, and the folder typed into the field is not copied back.
        Click(dialog, 2);
    });
    EXPECT_EQ(file.DoModal(), 2);
    EXPECT_EQ(file.folder, "\\x");
}

// Two saved phrases, with the first one made current.
class EncKeyTest : public PromptAppFixture {
  protected:
    void SetUp() override {
        app.do_not_save = true;  // the settings are not written by AddPassPhrase here
        ASSERT_TRUE(app.AddPassPhraseItem(CPassPhraseItem("current phrase", 1'700'000'000, 1)));
        ASSERT_TRUE(app.AddPassPhraseItem(CPassPhraseItem("an older phrase", 1'600'000'000, 2)));
        // An untouched OK accepts whichever phrase is current, here "current phrase".
        app.SetCurrentPassPhrase(0);
    }
    static QComboBox* Combo(PromptDialog* d) { return static_cast<QComboBox*>(d->Control(1132)); }
    // Replaces the combo's text and empties the confirmation field before typing into them.
    static void Type(PromptDialog* d, const QString& phrase, const QString& confirmation) {
        QLineEdit* edit = Combo(d)->lineEdit();
        auto* confirm = static_cast<QLineEdit*>(d->Control(1124));
        edit->selectAll();
        confirm->clear();
        bool ascii = true;
        // A single character of 128 or more switches to the setText path.
        for (QChar c : phrase) ascii = ascii && c.unicode() < 128;
        if (ascii) {
            QTest::keyClicks(edit, phrase);
            QTest::keyClicks(confirm, confirmation);
            return;
        }
        // The test library types ASCII keys only; other characters arrive as an input method's text.
        edit->setText(phrase);
        // setText does not emit textEdited, so the signal is emitted by hand to let the dialog
        // register the phrase as typed.
        emit edit->textEdited(phrase);
        confirm->setText(confirmation);
    }
};

TEST_F(EncKeyTest, UntouchedOkAcceptsTheCurrentPhrase) {
    CEncKeyDialog d(&app);
    d.label_text = "All data set to the server is encrypted using a passphrase.";
    WhenModal([&](PromptDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "ZQ Enter Encryption Passphrase");
        // The confirmation stays disabled until something is typed.
        EXPECT_FALSE(dialog->Control(1124)->isEnabled());
        EXPECT_EQ(Combo(dialog)->lineEdit()->echoMode(), QLineEdit::Password);
        // The list shows one "*" per character after the stamp.
        ASSERT_EQ(Combo(dialog)->count(), 2);
        // "an older phrase" has 15 characters, so its entry ends with 15 stars.
        EXPECT_TRUE(Combo(dialog)->itemText(1).endsWith("    " + QString(15, '*')));
        Screenshot(dialog, "enckey_dialog");
        Click(dialog, 1);
    });
    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(d.phrase, "current phrase");
}

TEST_F(EncKeyTest, TypedPhrasesOfSevenEightAndMoreBytes) {
    struct Case {
        QString phrase, confirmation;
        std::string box;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {QString(7, 'a'), QString(7, 'a'), "Encryption passphrase too short. Must be 8 or more characters"},
        {QString(129, 'b'), QString(129, 'b'),
         "Encryption passphrase too long. Must be 128 characters or less"},
        // 65 characters of two bytes each: 130 bytes, more than the engine takes.
        {QString(65, QChar(0xE4)), QString(65, QChar(0xE4)),
         "Encryption passphrase too long. Must be 128 characters or less"},
        {"eight ch", "eight cx", "Confirmation passphrase does not match"},
        {"eight ch", "eight ch", ""},
        {QString(128, 'c'), QString(128, 'c'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phrase.toStdString());
        boxes.texts.clear();
        CEncKeyDialog d(&app);
        // Nothing is offered for saving, so the save box 1149 is disabled and no phrase is added.
        d.offer_save = false;
        d.save_default = false;
        WhenModal([&](PromptDialog* dialog) {
            EXPECT_FALSE(dialog->Control(1149)->isEnabled());
            Type(dialog, c.phrase, c.confirmation);
            // Typing enables the confirmation in every case.
            EXPECT_TRUE(dialog->Control(1124)->isEnabled());
            Click(dialog, 1);
            // A refused phrase shows its box (answered OK by PromptBoxes) and keeps the dialog
            // open, so Cancel ends it with 2. An accepted phrase has already closed the dialog.
            if (dialog->isVisible()) Click(dialog, 2);
        });
        const int result = d.DoModal();
        if (c.box.empty()) {
            EXPECT_EQ(result, 1);
            EXPECT_TRUE(boxes.texts.empty());
            EXPECT_EQ(d.phrase, c.phrase);
        } else {
            EXPECT_EQ(result, 2);
            EXPECT_EQ(boxes.texts, std::vector<std::string>{c.box});
        }
    }
    // Not offered for saving: nothing was added.
    EXPECT_EQ(app.passphrases.GetCount(), 2);
}

TEST_F(EncKeyTest, AChosenPhraseNeedsNoConfirmationAndSavingMakesItCurrent) {
    CEncKeyDialog d(&app);
    WhenModal([&](PromptDialog* dialog) {
        QComboBox* combo = Combo(dialog);
        // This typed text is replaced by the choice below.
        Type(dialog, "typed but not kept", "");
        // The user picks the second entry: the combo's own handling first shows the entry's text,
        // then the posted message puts the phrase in.
        combo->setCurrentIndex(1);
        // setCurrentIndex alone does not emit activated, so the pick a user would make is
        // completed by emitting it.
        emit combo->activated(1);
        // The phrase arrives by a posted message handled later in the event loop, so the check
        // waits rather than reading the text at once.
        EXPECT_EVENTUALLY_EQ(combo->currentText(), QString("an older phrase"));
        // The save box is checked by default, and accepting with it checked makes the chosen entry
        // current, index 1.
        EXPECT_TRUE(static_cast<QCheckBox*>(dialog->Control(1149))->isChecked());
        Click(dialog, 1);
    });
    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(d.phrase, "an older phrase");
    EXPECT_EQ(app.GetCurrentPassPhraseIndex(), 1);
}

TEST_F(EncKeyTest, ClearTextNeedsNoConfirmationAndShowsThePhrases) {
    CEncKeyDialog d(&app);
    d.save_default = false;
    WhenModal([&](PromptDialog* dialog) {
        // 1224 is the clear-text check box.
        QTest::mouseClick(static_cast<QCheckBox*>(dialog->Control(1224)), Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(Combo(dialog)->lineEdit()->echoMode(), QLineEdit::Normal);
        // In clear text, the list entries show the phrases themselves.
        EXPECT_TRUE(Combo(dialog)->itemText(1).endsWith("    an older phrase"));
        // Clear text stands as its own confirmation, so the field stays disabled.
        EXPECT_FALSE(dialog->Control(1124)->isEnabled());
        Type(dialog, "visible phrase", "");
        Click(dialog, 1);
    });
    EXPECT_EQ(d.DoModal(), 1);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(d.phrase, "visible phrase");
    // save_default is false, so the accepted phrase is not added.
    EXPECT_EQ(app.passphrases.GetCount(), 2);
}

TEST_F(EncKeyTest, ExportRunsAfterAnInvalidPhraseAndKeepsAValidOne) {
    CEncKeyDialog d(&app);
    d.save_default = false;
    int exports = 0;
    // Counts the export runs instead of writing any file.
    d.export_pass_phrases = [&] { ++exports; };
    WhenModal([&](PromptDialog* dialog) {
        Type(dialog, "short", "short");
        // 1393 runs the export even though "short" fails the check, and nothing is added.
        Click(dialog, 1393);
        EXPECT_EQ(exports, 1);
        EXPECT_EQ(app.passphrases.GetCount(), 2);
        Type(dialog, "a new long phrase", "a new long phrase");
        // A valid phrase is added before the export and the dialog stays open. That makes three
        // phrases, so Find returns index 2.
        Click(dialog, 1393);
        EXPECT_EQ(exports, 2);
        EXPECT_TRUE(dialog->isVisible());
        Click(dialog, 2);
    });
    // Cancel still returns 2, although the phrase was already added by the export click.
    EXPECT_EQ(d.DoModal(), 2);
    // Only the check on "short" showed a box.
    EXPECT_EQ(boxes.texts,
              std::vector<std::string>{"Encryption passphrase too short. Must be 8 or more characters"});
    // Added, not made current (the save box was clear).
    EXPECT_EQ(app.passphrases.Find("a new long phrase"), 2);
    EXPECT_EQ(app.GetCurrentPassPhraseIndex(), 0);
}

}  // namespace
