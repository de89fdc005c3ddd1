// The scheduler's windows; their files join this library as they are written.
namespace scheduler_widgets_anchor {
int unused = 0;
}
