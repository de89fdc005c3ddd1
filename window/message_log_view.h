#pragma once
// The message log pane across the bottom of the main window: a tree over the application's
// message records, whose model follows every change the records announce. It copies the
// messages to the clipboard, mails them to support, reports a problem, and opens the schedule
// log at a scheduler item's line.
#include <QAbstractItemModel>
#include <QIcon>
#include <QVector>
#include <memory>

#include "app/message_log.h"
#include "app/messages_dialog_port.h"
#include "window/pane_view.h"

class QMenu;
class QTreeView;

// The records as an item model. Each index carries its item; an item's rows never change while it
// lives (only the second top-level item leaves, and items join at the end), so the view's
// persistent indexes follow a trim without a reset.
class MessageLogModel : public QAbstractItemModel, public MessageLogObserver {
  public:
    MessageLogModel(const MessageLog& log, QVector<QIcon> images, QObject* parent = nullptr);

    const MessageItem* ItemOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const MessageItem* item) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void ItemAboutToBeAdded(const MessageItem* parent, size_t row) override;
    void ItemAdded(const MessageItem& item) override;
    void ItemAboutToBeRemoved(const MessageItem& item, size_t row) override;
    void ItemRemoved(uint64_t number) override;
    void AboutToBeCleared() override;
    void Cleared() override;

  private:
    const MessageLog& log_;
    QVector<QIcon> images_;
};

class CMsgLogTree : public PaneView, public MessagesDialogPort {
    Q_OBJECT
  public:
    CMsgLogTree(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number, std::string help_page,
                QWidget* parent = nullptr);
    ~CMsgLogTree() override;

    void OnUpdate() override;
    std::optional<CommandUI> OnUpdateCommand(int command) override;
    bool OnCommand(int command) override;

    // The problem report: every failed heading on the clipboard, then the support page.
    void ReportProblem();

    // The application's failed transfers show the last request's messages.
    void ShowMessagesDialog() override;

    QTreeView* tree() const { return tree_; }
    MessageLogModel* model() const { return model_; }
    // The item selected in the tree, nullptr for none.
    const MessageItem* SelectedItem() const;
    // Menu 239, built once; shown at a point of the screen.
    QMenu* ContextMenu();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnClick(const QModelIndex& index);
    void OnContextMenu(const QPoint& pos);

    // Shared with the application: the model reads the records until the pane is gone.
    std::shared_ptr<MessageLog> log_;
    QTreeView* tree_ = nullptr;
    MessageLogModel* model_ = nullptr;
    QMenu* menu_ = nullptr;
    bool identify_ = false;
    // New messages are brought into view at the next turn of the event loop, unless the user had
    // scrolled up from the newest before they came.
    bool follow_new_ = false;
    bool scroll_due_ = false;
};
