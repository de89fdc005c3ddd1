#pragma once
// The files of a run as the program takes them: the item's file enumerator (private lists,
// checkpointing on, listings on the run's own request) and the per-file request step, with the
// application object as their surroundings.
#include <memory>

#include "scheduler/scheduled_item_run.h"

class CQuarlowwApp;

std::unique_ptr<ScheduledRunFiles> MakeEnumeratorRunFiles(CQuarlowwApp& app, ScheduleLogSink* log,
                                                          CTransferSchedule* store, SchedulerPrompts* prompts,
                                                          CScheduledItem& item,
                                                          engine::TransferRequest& request);
