#pragma once
// Why a function failed: the request's reason_code.
#include <cstdint>

namespace engine {

enum ReasonCode : int32_t {
    kReasonNone = 0,                 // success, or a permission problem the user bypassed
    kReasonSocketStartup = 1,        // the socket library could not be started
    kReasonNoSocket = 2,             // no socket for the control connection
    kReasonBind = 3,                 // the control socket could not be bound
    kReasonUnknownHost = 4,          // the server host is unknown
    kReasonConnectWait = 5,          // waiting for the connection failed
    kReasonCancelled = 6,            // cancelled by the caller or the user
    kReasonExistsScheduled = 7,      // the server file exists, scheduled without replace
    kReasonLocalFile = 8,            // a local file could not be opened, or exists without replace
    kReasonConnectionLost = 9,       // time-out, lost connection, "421", or a redirect
    kReasonNotReplaced = 10,         // the user chose not to replace a server file or folder
    kReasonUnexpectedReply = 11,     // unexpected reply
    kReasonInUse = 12,               // the server file is in use
    kReasonSkipped = 13,             // skipped: identical, or by the user
    kReasonRefused = 14,             // the server refused the file or the deletion
    kReasonStoreRefused = 15,        // the server refused the store for another reason
    kReasonEncryption = 16,          // encryption could not be set up, or no pass phrase fits
    kReasonReadFailed = 17,          // reading the local file failed
    kReasonCompression = 18,         // compression could not be set up
    kReasonDataSend = 19,            // sending on the data connection failed
    kReasonByteCount = 20,           // the server received a different number of bytes
    kReasonVerifyFailed = 21,        // verification found a difference
    kReasonHistory = 22,             // the local transfer history could not be updated
    kReasonProxyUnknownHost = 23,    // the SOCKS4 target does not resolve
    kReasonProxyNotSent = 24,        // a proxy request cannot be sent (or is too long)
    kReasonProxyWait = 25,           // waiting for the proxy failed
    kReasonProxyRecv = 26,           // receiving from the proxy failed
    kReasonProxyRefused = 27,        // the SOCKS or tunnel proxy refused
    kReasonHttpsRefused = 28,        // the HTTPS proxy refused
    kReasonStolSize = 29,            // the size of the local storage copy could not be read
    kReasonStolRename = 30,          // the local storage copy could not be moved into place
    kReasonNewEnterprise = 32,       // the enterprise has a new name
    kReasonOtherEnterprise = 33,     // the user belongs to another enterprise
    kReasonNoMatchingFile = 34,      // no matching server file
    kReasonNoCommandAfterType = 36,  // the function cannot be carried out after the type command
    kReasonUnsafeValue = 37,         // a value would have changed the command it is sent in
};

// The SOCKS5 CONNECT shares its reason with a failed data send.
inline constexpr ReasonCode kReasonProxyConnectNotSent = kReasonDataSend;

}  // namespace engine
