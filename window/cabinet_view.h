#pragma once
// The cabinet tree: the logged-on enterprise's cabinets that match the cabinet mask, one item
// each, read page by page from the server into the application's cabinet list. Selecting one
// makes it the current selection, which the server folder tree and file list then show. The pane
// also renames, removes and adds cabinets with server commands.
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cabinet.h"
#include "window/pane_view.h"
#include "window/tree_drop.h"

class QMenu;

namespace cmd {
inline constexpr int kRenameCabinet = 32796;
inline constexpr int kDeleteCabinet = 32782;
inline constexpr int kNewCabinet = 32869;
}  // namespace cmd

// The tree widget of the pane. Qt cannot veto a selection change once it is under way, so the
// inputs that would start one (clicks, keys, the selection model's commands) are refused at the
// door while `refused` says so.
class CabinetTreeWidget : public QTreeWidget {
    Q_OBJECT
  public:
    explicit CabinetTreeWidget(QWidget* parent = nullptr);
    std::function<bool()> refused;
    // Painted over the items (the identify picture).
    std::function<void(QPainter&)> overlay;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

  private:
    bool Refused() const { return refused && refused(); }
};

class CCabinetView : public PaneView {
    Q_OBJECT
  public:
    CCabinetView(CQuarlowwApp& app, CQuarlowwDoc& doc, const QString& name, int number, std::string help_page,
                 QWidget* parent = nullptr);
    ~CCabinetView() override;

    void OnInitialUpdate() override;
    // The identify picture follows the option; a due reload runs once the application is idle.
    void OnUpdate() override;
    void ReloadCabinetTree() override { Refresh(); }
    std::optional<CommandUI> OnUpdateCommand(int command) override;
    bool OnCommand(int command) override;

    // Marks the list for reloading and reloads it now when the application is idle.
    void Refresh();
    // One server command, page after page while it is a "cmd show" whose reply says more follows.
    void RunPagedCommand(const std::string& command, bool with_cabinet);

    void OnRefresh();
    void OnRenameCabinet();
    void OnDeleteCabinet();
    void OnNewCabinet();

    // The context menu as a right click opens it (the caller owns it).
    std::unique_ptr<QMenu> MakeContextMenu();

    // Local files and folders dropped on a cabinet are archived into it.
    DragFeedback DragOver(const QPoint& global) override;
    void DragLeave() override { drop_.Clear(); }
    bool DragTick(const QPoint& global) override;
    void DragDrop(const QPoint& global) override;
    QTreeWidgetItem* drop_item() const { return drop_.item(); }

    CabinetTreeWidget* tree() const { return tree_; }
    bool reloading() const { return reload_; }

  private:
    int ParseShowAreaReply(int after);
    void CheckCommandReply();
    void InsertCabinet(const CCabinet& cabinet);
    void SelectRemembered();
    void OnSelChanged(QTreeWidgetItem* item);
    void OnContextMenuRequested(const QPoint& pos);
    bool SelectionRefused() const;
    // The selected item's cabinet name, none without a selected item.
    std::optional<std::string> SelectedCabinet() const;
    // Refuses (with a box) a name that cannot go into a command between double quotes.
    bool NameUsable(const std::string& name);

    CabinetTreeWidget* tree_ = nullptr;
    std::unique_ptr<class RunnerFrame> runner_frame_;
    std::string operation_text_;
    bool renamed_ = false;  // the last command the reply check saw was accepted
    bool reload_ = false;
    bool selecting_ = false;  // the pane selects an item itself; the handler is called directly
    QTreeWidgetItem* item_to_select_ = nullptr;
    std::string name_to_select_;
    bool identify_seen_ = false;
    TreeDropHighlight drop_{nullptr};
};
