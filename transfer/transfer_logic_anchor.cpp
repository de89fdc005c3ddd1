// The plain side of the transfer dialogs; its files join this library as they are written.
namespace transfer_logic_anchor {
int unused = 0;
}
