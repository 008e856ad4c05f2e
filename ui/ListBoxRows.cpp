// Row sizing of the toolkit's list box on GTK. wxWidgets has no call for
// it: the tree view behind the box measures every row in idle time unless
// it is told that all rows have one height, which needs a column of fixed
// width.
#include "ListBoxRows.h"

#include <gtk/gtk.h>

#include <wx/listbox.h>

void UseUniformRows(wxListBox* box, int width) {
    GtkTreeView* view = box ? box->m_treeview : nullptr;
    if (!view)
        return;
    const guint columns = gtk_tree_view_get_n_columns(view);
    for (guint i = 0; i < columns; i++) {
        GtkTreeViewColumn* column = gtk_tree_view_get_column(view, int(i));
        if (gtk_tree_view_column_get_sizing(column) != GTK_TREE_VIEW_COLUMN_FIXED)
            gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        if (gtk_tree_view_column_get_fixed_width(column) != width)
            gtk_tree_view_column_set_fixed_width(column, width);
    }
    if (!gtk_tree_view_get_fixed_height_mode(view))
        gtk_tree_view_set_fixed_height_mode(view, TRUE);
}
