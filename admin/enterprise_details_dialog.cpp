/*
 * Shows a read-only, two-column list of attributes and values, filled by running the
 * enterprise-details command before the dialog appears. DoModal calls OnInitDialog first. If the
 * command cannot run or the server returns a non-zero code, exec is never called and DoModal
 * returns the stored closed_with_. Otherwise the parsed reply's rows fill the model and the dialog
 * runs modally.
 */
#include "admin/enterprise_details_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "admin/admin_commands.h"
#include "admin/admin_runner_frame.h"
#include "admin/text_rows_model.h"
#include "app/application.h"
#include "app/dialog_support.h"
#include "engine/answers.h"
#include "engine/helpers.h"

namespace {

enum : int { kIdClose = 1, kIdList = 1278 };
// The ids and texts pair by position, and each list ends with a 0 or nullptr entry.
const int kTipIds[] = {kIdClose, kIdList, 0};
const char* const kTipTexts[] = {
    "Click this button to close the dialog.",
    "Displays details of your current enterprise.",
    nullptr,
};

}  // namespace

CEnterpriseDetailsDialog::CEnterpriseDetailsDialog(CQuarlowwApp& app, QWidget* parent)
    : QDialog(parent), app_(app) {
    setObjectName(QStringLiteral("CEnterpriseDetailsDialog"));
    setWindowTitle(QStringLiteral("Enterprise Details"));
    // frame_ is passed to RunServerCommand and switches the wait cursor around the run.
    frame_ = std::make_unique<AdminRunnerFrame>(app_, *this);
    rows_ = new TextRowsModel({QStringLiteral("Attribute"), QStringLiteral("Value")}, this);
    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("IDC_DETAILS"));
    SetControlId(view_, kIdList);
    view_->setRootIsDecorated(false);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setModel(rows_);
    view_->setColumnWidth(0, 80);
    view_->setColumnWidth(1, 250);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::AcceptRole);
    close->setObjectName(QStringLiteral("IDOK"));
    SetControlId(close, kIdClose);
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addWidget(buttons);
    resize(400, 300);
}

CEnterpriseDetailsDialog::~CEnterpriseDetailsDialog() = default;

int CEnterpriseDetailsDialog::DoModal() {
    // When initialisation closes the dialog, it is never shown.
    if (!OnInitDialog()) return closed_with_;
    return exec() == QDialog::Accepted ? static_cast<int>(engine::IDOK) : static_cast<int>(engine::IDCANCEL);
}

bool CEnterpriseDetailsDialog::OnInitDialog() {
    setWindowTitle(QString::fromStdString(app_.title_prefix + " Details for enterprise " + app_.enterprise));
    const std::string command = EnterpriseDetailsCommand(app_.enterprise);
    bool open = true;
    // A name that would end its quotes early goes nowhere.
    if (auto c = FirstUnsafeCharacter(app_.enterprise)) {
        // The message leaves open true, so the dialog still opens, with an empty list.
        engine::timed_message_box(InvalidCharacterText(*c, "enterprise"), engine::MB_OK, 0);
    } else if (app_.BeginBusy(true)) {
        frame_->SetWaitCursor(true);
        if (!app_.RunServerCommand(command, frame_.get(), false, false)) {
            closed_with_ = static_cast<int>(engine::IDOK);
            open = false;
        } else if (app_.requests[0].return_code != 0) {
            closed_with_ = static_cast<int>(engine::IDCANCEL);
            open = false;
        } else {
            std::vector<std::vector<std::string>> rows;
            for (const AttributeRow& row : ParseEnterpriseReply(app_.requests[0].listing_lines))
                rows.push_back({row.attribute, row.value});
            rows_->SetRows(std::move(rows));
        }
        // The cursor and the busy state are restored after every outcome of the run.
        frame_->SetWaitCursor(false);
        app_.EndBusy();
    }
    InstallToolTips(this, kTipIds, kTipTexts);
    return open;
}
