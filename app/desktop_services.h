#pragma once
// What the program hands to the desktop: a web address, a file in the application the desktop
// chooses for it, a file in the plain text editor, a folder in the file manager. The Qt side asks
// the desktop; tests record the requests.
#include <string>
#include <vector>

class DesktopServices {
  public:
    virtual ~DesktopServices() = default;
    // Each answers false when the desktop refused or had nothing to open it with.
    virtual bool OpenUrl(const std::string& url) = 0;
    virtual bool OpenFile(const std::string& path) = 0;
    virtual bool OpenInTextEditor(const std::string& path) = 0;
    virtual bool OpenFolder(const std::string& path) = 0;
};

// Keeps each request as "kind:argument" and answers `answer`.
class RecordingDesktopServices : public DesktopServices {
  public:
    bool OpenUrl(const std::string& url) override { return Record("url:" + url); }
    bool OpenFile(const std::string& path) override { return Record("file:" + path); }
    bool OpenInTextEditor(const std::string& path) override { return Record("editor:" + path); }
    bool OpenFolder(const std::string& path) override { return Record("folder:" + path); }

    std::vector<std::string> requests;
    bool answer = true;

  private:
    bool Record(std::string request) {
        requests.push_back(std::move(request));
        return answer;
    }
};
