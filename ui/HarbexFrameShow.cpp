// The main window's first show under a window manager. wxGTK holds the
// first show back until the manager has told the frame's extents, and
// meanwhile makes the native window from an allocation of 2 x 1 pixels: the
// manager then places a window of that size (centred, it lands with its top
// left corner in the middle of the screen and grows off it), and the menu
// bar is laid out in 2 pixels, less than its "File" item needs, which GTK
// reports as a critical. Giving the window its size first avoids both.
#include "HarbexFrame.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

bool HarbexFrame::Show(bool show) {
#ifdef __WXGTK__
    if (show && !IsShown() && m_widget && !gtk_widget_get_realized(m_widget)) {
        GtkAllocation allocation;
        gtk_widget_get_allocation(m_widget, &allocation);
        int width = 0, height = 0;
        GTKDoGetSize(&width, &height);  // without the manager's frame
        if (allocation.width <= 1 && width > 1 && height > 1) {
            allocation.width = width;
            allocation.height = height;
            gtk_widget_set_allocation(m_widget, &allocation);
        }
    }
#endif
    return GUIFrame::Show(show);
}
