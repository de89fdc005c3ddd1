#pragma once
// How a server program learns that it is asked to stop.
namespace platform {

// Blocks SIGTERM and SIGINT for the calling thread and every thread it starts afterwards, and
// returns a descriptor that becomes readable when one of them arrives: no handler runs and nothing
// global changes. Call it before any thread starts. -1 on failure, with errno set.
int StopSignalDescriptor();

}  // namespace platform
