/*
 * Shows one schedule item in a resizable read-only dialog: number and description in locked edits,
 * the properties lines in one list and the file-list lines in a second. Fill runs once, on the
 * first DoModal or show, whichever comes first. It passes the item, a lookup through the
 * application's cabinets and the date format to BuildPropertiesLines, then gives each list its own
 * model parented to the dialog. Help and F1 open the same help page, and Control finds any child
 * by the numeric id WithId gave it.
 */
#include "scheduler/schedule_properties_dialog.h"

#include <QAbstractListModel>
#include <QBrush>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include "app/application.h"
#include "app/dialog_support.h"
#include "scheduler/schedule_item.h"
#include "scheduler/schedule_properties.h"

namespace {

// Matched to kToolTipTexts by position, and both lists end with a 0 or null entry, so an id added
// here needs its text at the same place there.
const int kToolTipIds[] = {IDC_PROPS_HELP,
                           IDC_PROPS_FILES,
                           IDC_PROPS_LIST,
                           IDC_PROPS_NUMBER,
                           IDC_PROPS_DESCRIPTION,
                           IDC_PROPS_CLOSE,
                           0};
const char* const kToolTipTexts[] = {"Help Button\n\nClick this to display help.",
                                     "A list of all files that will be transferred.",
                                     "The properties of the selected schedule item.",
                                     "The number of this scheduled item.",
                                     "A description of this item.",
                                     "Close button\n\nClick this to close the dialog",
                                     nullptr};

// Tags the widget with a numeric id and hands it back, so it can be created and tagged in one
// expression; Control and the tool tips look widgets up by this id.
template <class W>
W* WithId(W* widget, int id) {
    SetControlId(widget, id);
    return widget;
}

// The properties lines, headings in red.
class PropertiesModel : public QAbstractListModel {
  public:
    PropertiesModel(std::vector<PropertiesLine> lines, QObject* parent)
        : QAbstractListModel(parent), lines_(std::move(lines)) {}
    // A flat list: only the invisible root has rows.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(lines_.size());
    }
    // Rows out of range and other roles get an empty QVariant, so the view uses its defaults.
    // Heading lines alone get a pure red foreground.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(lines_.size())) return {};
        const PropertiesLine& line = lines_[static_cast<size_t>(index.row())];
        if (role == Qt::DisplayRole) return QString::fromStdString(line.text);
        if (role == Qt::ForegroundRole && line.red) return QBrush(QColor(255, 0, 0));
        return {};
    }

  private:
    std::vector<PropertiesLine> lines_;
};

}  // namespace

// A three-column grid holds the labels, the edits and the buttons, with only the edit column
// stretching. The two lists take stretch 1 each, so they split the spare height equally.
CSchedulePropertiesDialog::CSchedulePropertiesDialog(CQuarlowwApp& app, QWidget* parent)
    : QDialog(parent), app_(app) {
    setWindowTitle(QString::fromStdString(app_.title_prefix + " Scheduled Item Properties"));
    setSizeGripEnabled(true);
    auto* top = new QVBoxLayout(this);
    auto* head = new QGridLayout;
    number_edit_ = WithId(new QLineEdit, IDC_PROPS_NUMBER);
    description_edit_ = WithId(new QLineEdit, IDC_PROPS_DESCRIPTION);
    number_edit_->setReadOnly(true);
    description_edit_->setReadOnly(true);
    number_edit_->setMaximumWidth(90);
    auto* close = WithId(new QPushButton(QStringLiteral("&Close")), IDC_PROPS_CLOSE);
    auto* help = WithId(new QPushButton(QStringLiteral("&Help")), IDC_PROPS_HELP);
    close->setDefault(true);
    head->addWidget(new QLabel(QStringLiteral("Item No:")), 0, 0);
    head->addWidget(number_edit_, 0, 1, Qt::AlignLeft);
    head->addWidget(close, 0, 2);
    head->addWidget(new QLabel(QStringLiteral("Description:")), 1, 0);
    head->addWidget(description_edit_, 1, 1);
    head->addWidget(help, 1, 2);
    head->setColumnStretch(1, 1);
    top->addLayout(head);
    properties_view_ = WithId(new QListView, IDC_PROPS_LIST);
    properties_view_->setUniformItemSizes(true);
    properties_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    top->addWidget(properties_view_, 1);
    auto* files_group = new QGroupBox(QStringLiteral("Files"));
    auto* files_layout = new QVBoxLayout(files_group);
    files_view_ = WithId(new QListView, IDC_PROPS_FILES);
    files_view_->setUniformItemSizes(true);
    files_view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    files_view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    files_layout->addWidget(files_view_);
    top->addWidget(files_group, 1);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(help, &QPushButton::clicked, this, [this] { ShowHelpTopic(this, kSchedulePropertiesHelpPage); });
    InstallToolTips(this, kToolTipIds, kToolTipTexts);
    resize(620, 640);
}

CSchedulePropertiesDialog::~CSchedulePropertiesDialog() = default;

// Searches every descendant in turn and returns the first whose id matches, or nullptr when none
// does.
QWidget* CSchedulePropertiesDialog::Control(int id) const {
    for (QWidget* w : findChildren<QWidget*>())
        if (ControlId(w) == id) return w;
    return nullptr;
}

// filled_ is set before the item check, so a dialog filled without an item stays empty even if
// SetItem is called later.
void CSchedulePropertiesDialog::Fill() {
    filled_ = true;
    if (!item_) return;
    number_edit_->setText(QString::number(item_->number));
    description_edit_->setText(QString::fromStdString(item_->description));
    // The fallback format's first eight characters are the date alone, as BuildPropertiesLines
    // expects.
    const std::string format = app_.date_time_format.empty() ? "%m/%d/%Y %I:%M:%S %p" : app_.date_time_format;
    PropertiesText text = BuildPropertiesLines(
        *item_, [this](const std::string& name) { return app_.FindCabinet(name); }, format);
    properties_view_->setModel(new PropertiesModel(std::move(text.properties), this));
    QStringList files;
    files.reserve(static_cast<qsizetype>(text.files.size()));
    for (const std::string& f : text.files) files << QString::fromStdString(f);
    files_view_->setModel(new QStringListModel(files, this));
}

// Fills before exec, so the showEvent that exec triggers finds filled_ already set and does not
// fill again.
int CSchedulePropertiesDialog::DoModal() {
    if (!filled_) Fill();
    return exec();
}

void CSchedulePropertiesDialog::showEvent(QShowEvent* event) {
    if (!filled_) Fill();
    QDialog::showEvent(event);
    // The size it opened with is the smallest it may be made.
    setMinimumSize(size());
}

// F1 is consumed here. Any other key goes to QDialog, which handles Escape as a cancel.
void CSchedulePropertiesDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1) {
        ShowHelpTopic(this, kSchedulePropertiesHelpPage);
        return;
    }
    QDialog::keyPressEvent(event);
}
