#pragma once
// The texts of the application's message log, as the user reads them in the message pane: every
// line, children after their parent.
#include <string>
#include <vector>

#include "app/application.h"
#include "app/message_log.h"

namespace message_log_texts_detail {
inline void Collect(const MessageItem& item, std::vector<std::string>& out) {
    out.push_back(item.text());
    for (size_t i = 0; i < item.child_count(); ++i) Collect(item.child(i), out);
}
}  // namespace message_log_texts_detail

inline std::vector<std::string> Tree(CQuarlowwApp& app) {
    std::vector<std::string> out;
    MessageLog& log = app.message_log();
    for (size_t i = 0; i < log.top_level_count(); ++i)
        message_log_texts_detail::Collect(log.top_level(i), out);
    return out;
}

// How many lines hold part.
inline int TreeCount(CQuarlowwApp& app, const std::string& part) {
    int n = 0;
    for (const std::string& t : Tree(app)) n += t.find(part) != std::string::npos;
    return n;
}

inline bool TreeHas(CQuarlowwApp& app, const std::string& part) {
    return TreeCount(app, part) > 0;
}
