// The settings profile over any file: the input is the whole profile file. It is loaded as start-up
// loads it (LoadGlobalSettings, then LoadUserSettings of CurrentUser), saved, and loaded and saved
// twice more, each load by a fresh application object.
//
// Nothing may crash or leak, and what must hold:
// - a saved profile is a fixed point: the fields loaded from the second save equal those loaded from
//   the first, and the third file equals the second byte for byte (the first save may still change
//   what the input held: histories cut to 50, a rename marker followed, stale phrases dropped);
// - every box is one of the profile's warnings, in the forms that name no pass phrase, or the
//   warning that a value could not be saved;
// - the pass phrases loaded are at most 255 bytes.
//
// The Global SchedDir of the input is replaced by a folder in the fuzzer's own temporary folder
// (only empty stays empty), as a load creates the schedule folder it names.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/service_stand_ins.h"
#include "app/window_ports.h"
#include "engine/answers.h"
#include "engine/helpers.h"
#include "fuzz/fuzz_support.h"
#include "platform/ini_file.h"
#include "platform/thread.h"

namespace {

namespace fs = std::filesystem;

std::string root;          // the fuzzer's temporary home
std::string profile_path;  // its profile

bool IsNumberedWarning(const std::string& text, const std::string& before, const std::string& after) {
    if (text.size() < before.size() + 6 + after.size() || text.compare(0, before.size(), before) != 0 ||
        text.compare(text.size() - after.size(), after.size(), after) != 0)
        return false;
    const std::string number = text.substr(before.size() + 6, text.size() - before.size() - 6 - after.size());
    return text.compare(before.size(), 6, "Etoken") == 0 && number.size() >= 3 &&
           number.find_first_not_of("0123456789") == std::string::npos;
}

uint32_t CheckBox(const std::string& text, uint32_t type, uint32_t seconds) {
    // A value read with a lone carriage return in it cannot be written back: the save says so.
    const std::string not_saved = "Warning: The settings could not be saved to " + profile_path + ".\n";
    if (text.compare(0, not_saved.size(), not_saved) == 0) {
        FUZZ_CHECK(type == engine::MB_ICONEXCLAMATION && seconds == 0);
        return engine::IDOK;
    }
    const bool known =
        text ==
            "Warning: Passphrase count does not match number of passphrases stored.\n"
            "Please check passphrases in the Preferences dialog." ||
        text ==
            "Warning: Passphrase CRC does not match stored value.\n"
            "Please check passphrases in the Preferences dialog." ||
        IsNumberedWarning(text, "Warning: Passphrase has been corrupted. Passphrase ",
                          " has been recovered.") ||
        IsNumberedWarning(text, "Warning: Passphrase too long, greater that 128 characters: ", "");
    FUZZ_CHECK(known);
    FUZZ_CHECK(type == engine::MB_ICONEXCLAMATION && seconds == 30);
    return engine::IDOK;
}

std::string ReadProfile() {
    std::ifstream in(profile_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every field the profile loads or saves, as one text; but CurrentUser, which names the section the
// last save wrote and so follows a load that went on from there to another section, and hex, the
// form in which the section held its secrets (every save writes 1).
std::string Fields(CQuarlowwApp& a) {
    std::ostringstream s;
    const auto text = [&](const char* name, const std::string& value) {
        s << name << '=' << value.size() << ':' << value << '\n';
    };
    const auto number = [&](const char* name, double value) { s << name << '=' << value << '\n'; };
    text("enterprise", a.enterprise);
    text("userid", a.userid);
    text("password", a.password);
    text("type", a.type);
    text("server", a.server);
    text("altserver", a.altserver);
    number("port", a.port);
    text("Proxyuserid", a.Proxyuserid);
    text("Proxypassword", a.Proxypassword);
    text("Proxyipaddr", a.Proxyipaddr);
    number("Proxyport", a.Proxyport);
    number("Proxytype", a.Proxytype);
    text("Rserver", a.Rserver);
    text("Ruserid", a.Ruserid);
    text("Rtoken", a.Rtoken);
    number("Rport", a.Rport);
    number("idletime", a.idletime);
    number("KeepAlive", a.KeepAlive);
    text("mapoldent", a.mapoldent);
    text("mapnewent", a.mapnewent);
    number("Invalid", a.Invalid);
    text("InvalidNewValue", a.InvalidNewValue);
    text("stored_version", a.stored_version);
    text("SchedDir", a.SchedDir);
    number("SchedDirType", a.SchedDirType);
    text("TempDir", a.TempDir);
    number("TempDirType", a.TempDirType);
    text("Cabinet", a.Cabinet);
    text("FileSelectionMask", a.FileSelectionMask);
    text("FileSelectionMaskHist", a.FileSelectionMaskHist);
    text("CabinetSelectionMask", a.CabinetSelectionMask);
    text("CabinetSelectionMaskHist", a.CabinetSelectionMaskHist);
    text("selection", a.selection);
    text("selectionhist", a.selectionhist);
    text("defretperiod", a.defretperiod);
    text("defretperiodunit", a.defretperiodunit);
    number("warningdays", a.warningdays);
    number("defaultdoubleclick", a.defaultdoubleclick);
    text("StagingDriveId", a.StagingDriveId);
    text("SMTPServer", a.SMTPServer);
    text("SenderEmailAddress", a.SenderEmailAddress);
    text("ShutdownCmd", a.ShutdownCmd);
    text("AllowedFiles", a.AllowedFiles);
    for (const std::string& entry : a.folder_history) text("History", entry);
    for (const std::string& entry : a.server_history) text("ServerHistory", entry);
    number("alternate_instance", a.alternate_instance);
    number("ToolTips", a.ToolTips);
    number("Notifications", a.Notifications);
    number("RunAsScheduleMsg", a.RunAsScheduleMsg);
    number("ModifyMessages", a.ModifyMessages);
    number("Versioning", a.Versioning);
    number("Compress", a.Compress);
    number("Encrypt", a.Encrypt);
    number("ManualSched", a.ManualSched);
    number("WarnOnExit", a.WarnOnExit);
    number("Testing", a.Testing);
    number("testing", a.testing);
    number("MaxScheduleThreads", a.MaxScheduleThreads);
    number("SchedFreq", a.SchedFreq);
    number("LogRetention", a.LogRetention);
    number("avg_get_rate", a.avg_get_rate);
    number("avg_put_rate", a.avg_put_rate);
    for (int i = 0; i < a.passphrases.GetCount(); ++i) {
        const std::optional<CPassPhraseItem> item = a.passphrases.GetAt(i);
        text("phrase", item->GetPassPhrase());
        number("stamp", static_cast<double>(item->GetStamp()));
        number("checksum", item->GetChecksum());
    }
    number("current", a.passphrases.GetCurrent());
    return s.str();
}

// A fresh application object loads the profile as start-up does and saves it. Returns the fields
// after the load.
std::string LoadAndSave() {
    NoWindowPorts windows;
    UnbuiltAdminServices admin;
    UnbuiltSchedulerServices scheduler;
    CQuarlowwApp app(windows, admin, scheduler);
    FUZZ_CHECK(app.SettleFolders());
    app.OpenProfile(profile_path);
    app.LoadGlobalSettings();
    app.LoadUserSettings(app.CurrentUser);
    for (int i = 0; i < app.passphrases.GetCount(); ++i)
        FUZZ_CHECK(app.passphrases.GetAt(i)->GetPassPhrase().size() <= 255);
    std::string fields = Fields(app);
    app.SaveSettings();
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs where there is one: every save syncs the file.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/pellary-profile-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    root = pattern;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root + "/xdg").c_str(), 1);
    ::unsetenv("U3_DEVICE_PATH");
    ::unsetenv("U3_APP_DATA_PATH");
    ::unsetenv("PELLARY_TRACE_APP");
    profile_path = root + "/config/Pellary/pellary.ini";
    engine::set_message_box_presenter(CheckBox, platform::CurrentThreadId());
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(root, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::IniDocument doc =
        platform::IniDocument::Parse(std::string(reinterpret_cast<const char*>(data), size));
    const auto sched_dir = doc.Get("Global", "SchedDir");
    if (sched_dir && !sched_dir->empty()) {
        const std::string safe = root + "/sched";
        if (!doc.Set("Global", "SchedDir", safe) || doc.Get("Global", "SchedDir") != safe) return 0;
    }
    // Each input has a home of its own, so that what one input made cannot change the next.
    std::error_code ec;
    fs::remove_all(root, ec);
    for (const char* name : {"config/Pellary", "data", "runtime", "xdg"})
        fs::create_directories(root + "/" + name);
    {
        std::ofstream out(profile_path, std::ios::binary | std::ios::trunc);
        out << doc.Serialize();
    }

    LoadAndSave();
    const std::string second = LoadAndSave();
    const std::string second_file = ReadProfile();
    const std::string third = LoadAndSave();
    if (second != third)
        std::fprintf(stderr, "second load:\n%s\nthird load:\n%s\n", second.c_str(), third.c_str());
    FUZZ_CHECK(second == third);
    FUZZ_CHECK(ReadProfile() == second_file);
    return 0;
}
