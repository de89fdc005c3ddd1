#pragma once
// The history bar: the local folders and the server selections visited, most recent first.
// Choosing an entry goes back there; typed text is never taken (Enter restores the boxes).
#include <QPointer>
#include <QWidget>
#include <string>

#include "app/custom_controls.h"

class CQuarlowwApp;
class CQuarlowDialogBar;

// A history box that says when its list opens (to be refilled) and closes.
class HistoryComboBox : public CXTipComboBox {
    Q_OBJECT
  public:
    using CXTipComboBox::CXTipComboBox;
    void showPopup() override;
    void hidePopup() override;

  signals:
    void dropDown();
    void closeUp();
};

class CHistoryBar : public QWidget {
    Q_OBJECT
  public:
    // selection_bar shows the cabinet mask a server history choice brings back.
    CHistoryBar(CQuarlowwApp& app, CQuarlowDialogBar* selection_bar, QWidget* parent = nullptr);
    ~CHistoryBar() override;

    // The application changed a history: the box is refilled and shows entry index.
    void SetFolderHistory(int index);
    void SetSelectionHistory(int index);
    void FillFolderHistory();
    void FillSelectionHistory();

    // What the tests look at.
    HistoryComboBox* folder_box() const { return folder_box_; }
    HistoryComboBox* selection_box() const { return selection_box_; }
    const std::string& folder_text() const { return folder_text_; }
    const std::string& selection_text() const { return selection_text_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnInitDialog();
    void OnEnterKey();
    void OnFolderSelChange(int index);
    void OnSelectionSelChange(int index);
    void OnFolderCloseUp();
    void OnSelectionCloseUp();
    void UpdateData(bool save);

    CQuarlowwApp& app_;
    QPointer<CQuarlowDialogBar> selection_bar_;
    HistoryComboBox* folder_box_ = nullptr;
    HistoryComboBox* selection_box_ = nullptr;
    std::string folder_text_;
    std::string selection_text_;
};
