/*
 * Blocks SIGTERM and SIGINT for this thread and its later children, then opens a signalfd on that
 * set.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

namespace platform {

int StopSignalDescriptor() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // Blocking must come first, or an arriving signal takes its default action instead of waiting
    // on the descriptor.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return signalfd(-1, &set, SFD_CLOEXEC);
}

}  // namespace platform
