/*
 * Stores the page's application, caption and dialog number for the pages.
 */
#include "admin/preference_page.h"

CPreferencePage::CPreferencePage(CQuarlowwApp& app, std::string caption, int dialog_id, QWidget* parent)
    : QWidget(parent), app_(app), caption_(std::move(caption)), dialog_id_(dialog_id) {}
