// Test support of the window tests: the main window on a real device
// library, node tables of the device tree, and simulated clicks and keys.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "HarbexFramePeer.h"
#include "TestSupport.h"
#include "XiPod.h"

namespace harbex::test {

// The main window, made current for the posting calls; destroyed with the
// object (after every device it loaded has been unloaded).
class WindowFixture {
public:
    WindowFixture();
    ~WindowFixture();

    // Loads a device library from a copy of a fixture folder and waits
    // until the window has shown it.
    CXiPod* LoadCopy(const std::string& fixture, const wchar_t* name = L"uid");
    CXiPod* LoadRoot(const std::string& root, const wchar_t* name = L"uid");
    // Deletes a device library on a detaching thread, as the detection code
    // does, while the window keeps handling events.
    void Unload(CXiPod* pod);
    // Handles pending events.
    void Pump(int ms = 20);

    // "depth text icon check" per node, depth first.
    std::vector<std::string> NodeTable() const;
    wxTreeItemId Find(const std::string& path) const;  // "Device/Playlists/name"
    // A press on the check column of a node, through the tree's item area.
    void ClickCheck(const wxTreeItemId& item);
    void TreeKey(int code);
    // A press on the check image of a list row, through the list's item area.
    void ClickListCheck(long row);
    void ListChar(int code);
    std::string Status(int field) const;
    // Handles events until the field reads text; false after a while.
    bool WaitStatus(int field, const std::string& text);
    std::vector<std::string> Rows(int columns) const;  // row texts joined by '|'
    void SelectRows(const std::vector<long>& rows);

    // Writes the window's screen area as a PNG into the screenshot folder.
    bool Screenshot(const std::string& name);

    HarbexFrame* frame = nullptr;
    // The window's members and handlers that the tests reach.
    HarbexFramePeer peer() const { return HarbexFramePeer(frame); }
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<CXiPod*> pods;

private:
    wxString m_oldCwd;
};

}  // namespace harbex::test
