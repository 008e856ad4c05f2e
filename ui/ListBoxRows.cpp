// Row sizing and row replacement for the toolkit's list box on GTK.
// wxWidgets has no call for either: the tree view behind the box measures
// every row in idle time unless it is told that all rows have one height
// (which needs a column of fixed width), and it follows every row removed
// or added one at a time.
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

void UseBoxWideRows(wxListBox* box) {
    GtkTreeView* view = box ? box->m_treeview : nullptr;
    if (!view)
        return;
    // The column takes no width of its own and every width the view has.
    UseUniformRows(box, 1);
    const guint columns = gtk_tree_view_get_n_columns(view);
    for (guint i = 0; i < columns; i++) {
        GtkTreeViewColumn* column = gtk_tree_view_get_column(view, int(i));
        gtk_tree_view_column_set_expand(column, TRUE);
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        for (GList* cell = cells; cell; cell = cell->next)
            if (GTK_IS_CELL_RENDERER_TEXT(cell->data))
                g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
        g_list_free(cells);
    }
    if (GtkWidget* scrolled = gtk_widget_get_parent(GTK_WIDGET(view)))
        if (GTK_IS_SCROLLED_WINDOW(scrolled)) {
            GtkPolicyType vertical = GTK_POLICY_AUTOMATIC;
            gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(scrolled), nullptr, &vertical);
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, vertical);
        }
}

DetachedRows::DetachedRows(wxListBox* box) {
    if (!box || !box->m_treeview || !box->m_liststore)
        return;
    m_box = box;
    m_box->GTKDisableEvents();
    // The view holds the only reference to the rows.
    g_object_ref(m_box->m_liststore);
    gtk_tree_view_set_model(m_box->m_treeview, nullptr);
}

DetachedRows::~DetachedRows() {
    if (!m_box)
        return;
    gtk_tree_view_set_model(m_box->m_treeview, GTK_TREE_MODEL(m_box->m_liststore));
    g_object_unref(m_box->m_liststore);
    m_box->GTKEnableEvents();
}
