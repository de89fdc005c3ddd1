#pragma once
// What the archive server says about the enterprise the user is logged on to, as attributes and
// values in the order of its reply.
#include <QDialog>
#include <memory>

class CQuarlowwApp;
class QTreeView;
class RunnerFrame;
class TextRowsModel;

class CEnterpriseDetailsDialog : public QDialog {
  public:
    CEnterpriseDetailsDialog(CQuarlowwApp& app, QWidget* parent = nullptr);
    ~CEnterpriseDetailsDialog() override;

    // The command runs before the dialog is shown: when it closes the dialog, nothing is shown.
    int DoModal();
    // False when the dialog has closed itself (the command could not run, or the server failed).
    bool OnInitDialog();
    TextRowsModel* rows() const { return rows_; }

  private:
    CQuarlowwApp& app_;
    std::unique_ptr<RunnerFrame> frame_;
    QTreeView* view_ = nullptr;
    TextRowsModel* rows_ = nullptr;
    int closed_with_ = 0;  // IDOK or IDCANCEL once closed by the initialisation
};
