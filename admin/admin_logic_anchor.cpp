// The plain side of the administration dialogs; its files join this library as they are written.
namespace admin_logic_anchor {
int unused = 0;
}
