#include "window/message_log_view.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <functional>

#include "app/application.h"
#include "app/dialog_support.h"
#include "app/scheduler_services.h"
#include "window/message_copy.h"
#include "window/messages_dialog.h"

namespace {

// The system clipboard in text form.
class QtMessageClipboard : public MessageClipboard {
  public:
    void SetText(const std::string& utf8) override {
        QGuiApplication::clipboard()->setText(
            QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    }
};

// The four item pictures: an ordinary message, a failure, a line of a block (and the heading),
// the scheduler's messages.
QVector<QIcon> ItemImages(const QStyle* style) {
    return {style->standardIcon(QStyle::SP_MessageBoxInformation),
            style->standardIcon(QStyle::SP_MessageBoxCritical), style->standardIcon(QStyle::SP_FileIcon),
            style->standardIcon(QStyle::SP_BrowserReload)};
}

// The tree with something painted over it once it has painted itself.
class MessageTreeView : public QTreeView {
  public:
    using QTreeView::QTreeView;
    std::function<void(QPainter&)> after_paint;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QTreeView::paintEvent(event);
        if (!after_paint) return;
        QPainter painter(viewport());
        after_paint(painter);
    }
};

struct MenuEntry {
    int command;
    const char* text;
};
constexpr MenuEntry kMenu[] = {
    {cmd::kCopyMessages, "&Copy"},
    {cmd::kCopyAllMessages, "Copy &All Messages"},
    {cmd::kEmailMessages, "&Email messages"},
    {cmd::kEmailAllMessages, "Email All &Messages"},
    {cmd::kReportAProblem, "&Report a problem"},
};

}  // namespace

// ---- the model ----

MessageLogModel::MessageLogModel(const MessageLog& log, QVector<QIcon> images, QObject* parent)
    : QAbstractItemModel(parent), log_(log), images_(std::move(images)) {}

const MessageItem* MessageLogModel::ItemOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const MessageItem*>(index.internalPointer()) : nullptr;
}

QModelIndex MessageLogModel::IndexOf(const MessageItem* item) const {
    if (!item) return {};
    return createIndex(static_cast<int>(log_.RowOf(*item)), 0, const_cast<MessageItem*>(item));
}

QModelIndex MessageLogModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0) return {};
    const MessageItem* up = ItemOf(parent);
    const size_t count = up ? up->child_count() : log_.top_level_count();
    if (static_cast<size_t>(row) >= count) return {};
    const MessageItem& item =
        up ? up->child(static_cast<size_t>(row)) : log_.top_level(static_cast<size_t>(row));
    return createIndex(row, 0, const_cast<MessageItem*>(&item));
}

QModelIndex MessageLogModel::parent(const QModelIndex& child) const {
    const MessageItem* item = ItemOf(child);
    return item ? IndexOf(item->parent()) : QModelIndex();
}

int MessageLogModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const MessageItem* up = ItemOf(parent);
    return static_cast<int>(up ? up->child_count() : log_.top_level_count());
}

int MessageLogModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant MessageLogModel::data(const QModelIndex& index, int role) const {
    const MessageItem* item = ItemOf(index);
    if (!item) return {};
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(item->text().data(), static_cast<qsizetype>(item->text().size()));
    if (role == Qt::DecorationRole && item->image() >= 0 && item->image() < images_.size())
        return images_[item->image()];
    return {};
}

void MessageLogModel::ItemAboutToBeAdded(const MessageItem* parent, size_t row) {
    const int at = static_cast<int>(row);
    beginInsertRows(IndexOf(parent), at, at);
}

void MessageLogModel::ItemAdded(const MessageItem&) {
    endInsertRows();
}

void MessageLogModel::ItemAboutToBeRemoved(const MessageItem&, size_t row) {
    const int at = static_cast<int>(row);
    beginRemoveRows(QModelIndex(), at, at);
}

void MessageLogModel::ItemRemoved(uint64_t) {
    endRemoveRows();
}

void MessageLogModel::AboutToBeCleared() {
    beginResetModel();
}

void MessageLogModel::Cleared() {
    endResetModel();
}

// ---- the pane ----

CMsgLogTree::CMsgLogTree(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number,
                         std::string help_page, QWidget* parent)
    : PaneView(app, doc, name, number, std::move(help_page), parent), log_(app.shared_message_log()) {
    auto* tree = new MessageTreeView(this);
    tree_ = tree;
    // The picture goes in the pane's bottom-right corner as the viewport shows it.
    tree->after_paint = [this](QPainter& painter) {
        if (!identify_) return;
        painter.translate(tree_->viewport()->width() - width(), tree_->viewport()->height() - height());
        DrawIdentifyPicture(painter);
    };
    tree_->setObjectName(QStringLiteral("MessageTree"));
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    tree_->setRootIsDecorated(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click opens a block; a double click must not close it again.
    tree_->setExpandsOnDoubleClick(false);
    tree_->setIconSize(QSize(16, 16));
    // Long messages scroll sideways; only the rows on screen are measured, so thousands of
    // messages cost no more than a screenful.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setResizeContentsPrecision(0);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    model_ = new MessageLogModel(*log_, ItemImages(style()), this);
    tree_->setModel(model_);
    setFocusProxy(tree_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_);

    connect(tree_, &QTreeView::clicked, this, &CMsgLogTree::OnClick);
    connect(tree_, &QWidget::customContextMenuRequested, this, &CMsgLogTree::OnContextMenu);
    tree_->installEventFilter(this);
    // A scroll moves the pixels: the picture in the corner would move with them.
    for (QScrollBar* bar : {tree_->verticalScrollBar(), tree_->horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (identify_) tree_->viewport()->update();
        });

    // What was added is seen: the tree follows the newest messages while it shows the end of the
    // log, and stays where the user scrolled to otherwise.
    connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar* bar = tree_->verticalScrollBar();
        follow_new_ = follow_new_ || bar->value() >= bar->maximum();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!follow_new_ || scroll_due_) return;
        scroll_due_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                scroll_due_ = false;
                follow_new_ = false;
                tree_->scrollToBottom();
            },
            Qt::QueuedConnection);
    });

    // The application's message operations fill the tree from now on; an empty tree gets its
    // "Messages" heading.
    log_->Attach(model_);
    app.messages_dialog = this;
}

CMsgLogTree::~CMsgLogTree() {
    // The application object may be gone already (the window outlives it at the program's end):
    // the records are ours to detach from, the application only while it runs.
    log_->Detach();
    delete tree_;
    delete model_;
    if (GetQuarlowwApp() == &app() && app().messages_dialog == this) app().messages_dialog = nullptr;
}

void CMsgLogTree::OnUpdate() {
    if (app().identify_mode == identify_) return;
    identify_ = app().identify_mode;
    tree_->viewport()->update();
}

std::optional<CommandUI> CMsgLogTree::OnUpdateCommand(int command) {
    switch (command) {
        case cmd::kCopy:
        case cmd::kCopyMessages:
        case cmd::kEmailMessages:
        case cmd::kCopyAllMessages:
        case cmd::kEmailAllMessages:
        case cmd::kReportAProblem:
            return CommandUI{};
        default:
            return PaneView::OnUpdateCommand(command);
    }
}

bool CMsgLogTree::OnCommand(int command) {
    QtMessageClipboard clipboard;
    if (RunMessageCommand(command, app(), SelectedItem(), clipboard)) return true;
    return PaneView::OnCommand(command);
}

void CMsgLogTree::ReportProblem() {
    OnCommand(cmd::kReportAProblem);
}

void CMsgLogTree::ShowMessagesDialog() {
    // Asked for from a dialog ("see messages"), it opens over that dialog, not over the frame.
    CMessagesDialog dialog(app(), TopModalWindow() ? TopModalWindow() : window());
    dialog.exec();
}

const MessageItem* CMsgLogTree::SelectedItem() const {
    const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : model_->ItemOf(selected.first());
}

QMenu* CMsgLogTree::ContextMenu() {
    if (menu_) return menu_;
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("MessageLogMenu"));
    for (const MenuEntry& entry : kMenu) {
        QAction* action = menu_->addAction(QString::fromUtf8(entry.text));
        const int command = entry.command;
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    return menu_;
}

void CMsgLogTree::OnClick(const QModelIndex& index) {
    const MessageItem* item = model_->ItemOf(index);
    if (!item) return;
    if (item->child_count() > 0) {
        if (!tree_->isExpanded(index)) tree_->expand(index);
        return;
    }
    if (std::optional<std::string> find = ScheduleLogFindText(item->text()))
        app().scheduler().RunScheduleLogDialog(*find);
}

void CMsgLogTree::OnContextMenu(const QPoint& pos) {
    if (!ContextMenuAllowed()) return;
    // The item under the pointer is the one the menu's block commands work on.
    const QModelIndex index = tree_->indexAt(pos);
    if (index.isValid()) tree_->setCurrentIndex(index);
    ContextMenu()->popup(tree_->viewport()->mapToGlobal(pos));
}

bool CMsgLogTree::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        // Edit's Copy keys copy the block, not the one row the tree itself would copy.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) ||
            (key->key() == Qt::Key_Insert && key->modifiers() == Qt::ControlModifier)) {
            OnCommand(cmd::kCopy);
            return true;
        }
    }
    return PaneView::eventFilter(watched, event);
}
