#pragma once
// What the log-on dialog knows and decides, apart from its widgets: the server, enterprise and
// user lists that the profile remembers per server, the saved password, and the OK that checks
// everything first and only then moves the program to another server, selects the user's section,
// stores the identity and saves. Boxes go through engine::timed_message_box.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CQuarlowwApp;

// The most bytes a password may have: the clear text is built in a buffer of 256.
inline constexpr size_t kMaxPasswordBytes = 255;

// The longest head of text that holds at most max_bytes bytes and ends on a whole UTF-8 character.
std::string LimitUtf8Bytes(const std::string& text, size_t max_bytes);

// Whether the ","-separated list holds the entry as one whole entry (not as part of another).
// case_blind compares as the ini compares section names.
bool ListHoldsEntry(const std::string& list, const std::string& entry, bool case_blind);

// Where a server text leads from the application's host and port.
struct ServerMove {
    bool valid = true;       // false: the text is no host with an optional port 1-65535
    bool move = false;       // another host or port: the single-instance lock must change
    std::string host;        // the host after OK
    uint16_t port = 0;       // the port after OK (the application's own when the text names none)
    uint16_t lock_port = 0;  // the port the lock is named after: the text's, 8021 without one
};
ServerMove PlanServerMove(const std::string& app_host, uint16_t app_port, const std::string& server_text);

// Whether the profile names no server a logon could reach (none, or the seed's "Unknown"): the
// log-on dialog and the wizard then ask for one.
bool ServerUnknown(const std::string& server);
// The host and port of a server text typed where no server was known: a host with an optional
// ":port", 8021 without one. None when the text is no such thing.
struct TypedServer {
    std::string host;
    uint16_t port = 0;
};
std::optional<TypedServer> ParseServerAddress(const std::string& text);
// Whether the program must ask for the server: it knows none, or only one typed that no logon
// has reached yet (so that a mistyped one can be put right). Not with alternate servers set up.
bool AsksForServer(const CQuarlowwApp& app);
// What the server field shows first: the server typed before, if any.
std::string TypedServerText(const CQuarlowwApp& app);

// A drop-down list of the dialog: its entries, the one selected (-1 none) and whether it is shown
// (otherwise the plain edit field in its place is).
struct LogonChoiceList {
    std::vector<std::string> entries;
    int selected = -1;
    bool shown = false;
};

class LogonDialogModel {
  public:
    // Construction: the server text is the application's host, the mask "*", remember-password
    // on, do-not-save off. The caller then sets the members it has.
    explicit LogonDialogModel(CQuarlowwApp& app);

    // OnInitDialog's filling: the caption, the server list, the enterprise and user lists, the
    // saved password (when none was given) and the cabinet mask.
    void Init();
    std::string Caption() const;
    // Whether the program is set up with alternate servers (the server list is offered).
    bool HasAlternateServers() const { return !alt_servers_.empty(); }
    // Whether the dialog asks for the server in a field of its own: the profile knows none.
    bool AsksForServer() const { return asks_for_server_; }

    void FillEnterpriseList(std::string select);
    void FillUserList(std::string select);
    void LoadSavedPassword();
    void LoadCabinetMask();

    // The handlers of the lists; false when the choice was empty (the message has been shown).
    bool OnServerSelChange(int index);
    bool OnEnterpriseSelChange(int index);
    bool OnUserSelChange(int index);
    void OnDoNotSave() { do_not_save = !do_not_save; }

    // Checks, then stores. True: accepted (the dialog closes with OK); false: refused with a
    // message and nothing changed in the application, its lock or the profile.
    bool OnOK();

    // The members, as the controls show them.
    std::string server_text;
    std::string enterprise;
    std::string userid;
    std::string password;
    std::string cabinet_mask = "*";
    bool do_not_save = false;
    bool remember_password = true;

    LogonChoiceList servers, enterprises, users;

  private:
    std::string SavedPasswordOf(const std::string& section, const std::string& user);
    void FillList(LogonChoiceList& list, std::string select, bool users);

    CQuarlowwApp& app_;
    std::string alt_servers_;
    bool asks_for_server_ = false;
};
