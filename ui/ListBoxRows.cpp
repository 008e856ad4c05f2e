// Row sizing and text measuring for the toolkit's list box on GTK.
// wxWidgets has no call for either: the tree view behind the box measures
// every row in idle time unless it is told that all rows have one height
// (which needs a column of fixed width), and its text extent builds a new
// layout for each text on the window's own thread.
#include "ListBoxRows.h"

#include <algorithm>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <wx/font.h>
#include <wx/fontutil.h>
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

namespace {

// Below this many texts a thread costs more than it saves.
constexpr size_t kTextsPerThread = 2000;

// What decides a text's size in the box's context, copied to the contexts
// of the measuring threads.
struct TextContext {
    explicit TextContext(PangoContext* from)
        : resolution(pango_cairo_context_get_resolution(from)),
          language(pango_context_get_language(from)),
          direction(pango_context_get_base_dir(from)),
          gravityHint(pango_context_get_gravity_hint(from)),
          baseGravity(pango_context_get_base_gravity(from)),
          roundPositions(pango_context_get_round_glyph_positions(from)),
          font(pango_font_description_copy(pango_context_get_font_description(from))) {
        if (const cairo_font_options_t* o = pango_cairo_context_get_font_options(from))
            options = cairo_font_options_copy(o);
        if (const PangoMatrix* m = pango_context_get_matrix(from)) {
            matrix = *m;
            hasMatrix = true;
        }
    }
    ~TextContext() {
        if (options)
            cairo_font_options_destroy(options);
        pango_font_description_free(font);
    }
    TextContext(const TextContext&) = delete;
    TextContext& operator=(const TextContext&) = delete;

    void ApplyTo(PangoContext* to) const {
        pango_cairo_context_set_resolution(to, resolution);
        if (options)
            pango_cairo_context_set_font_options(to, options);
        pango_context_set_language(to, language);
        pango_context_set_base_dir(to, direction);
        pango_context_set_gravity_hint(to, gravityHint);
        pango_context_set_base_gravity(to, baseGravity);
        pango_context_set_round_glyph_positions(to, roundPositions);
        if (hasMatrix)
            pango_context_set_matrix(to, &matrix);
        pango_context_set_font_description(to, font);
    }

    double resolution;
    PangoLanguage* language;
    PangoDirection direction;
    PangoGravityHint gravityHint;
    PangoGravity baseGravity;
    gboolean roundPositions;
    PangoFontDescription* font;
    cairo_font_options_t* options = nullptr;
    PangoMatrix matrix = PANGO_MATRIX_INIT;
    bool hasMatrix = false;
};

void MeasureWith(PangoLayout* layout, const std::vector<std::string>& texts, size_t begin, size_t end,
                 std::vector<int>& widths) {
    for (size_t i = begin; i < end; i++) {
        pango_layout_set_text(layout, texts[i].data(), int(texts[i].size()));
        pango_layout_get_pixel_size(layout, &widths[i], nullptr);
    }
}

// One thread's share, with a font map and context of its own: neither
// is shared between threads.
void MeasureOnOwnContext(const TextContext& settings, const PangoFontDescription* font,
                         const std::vector<std::string>& texts, size_t begin, size_t end,
                         std::vector<int>& widths) {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = pango_font_map_create_context(map);
    settings.ApplyTo(context);
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, font);
    MeasureWith(layout, texts, begin, end, widths);
    g_object_unref(layout);
    g_object_unref(context);
    g_object_unref(map);
}

}  // namespace

std::vector<int> MeasureRowTexts(wxListBox* box, const wxFont& font, const std::vector<wxString>& texts,
                                 unsigned threads) {
    std::vector<int> widths(texts.size(), 0);
    GtkWidget* widget = box ? static_cast<GtkWidget*>(box->GetHandle()) : nullptr;
    PangoContext* own = widget ? gtk_widget_get_pango_context(widget) : nullptr;
    const wxNativeFontInfo* info = font.IsOk() ? font.GetNativeFontInfo() : nullptr;
    if (!own || !info || !info->description) {
        // No toolkit context yet: the box measures each text itself.
        for (size_t i = 0; i < texts.size(); i++) {
            int height = 0;
            if (box)
                box->GetTextExtent(texts[i], &widths[i], &height, nullptr, nullptr, &font);
        }
        return widths;
    }
    std::vector<std::string> utf8;
    utf8.reserve(texts.size());
    for (const wxString& text : texts)
        utf8.emplace_back(text.utf8_str());

    if (threads == 0) {
        threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
        threads = unsigned(std::min<size_t>(threads, (texts.size() + kTextsPerThread - 1) / kTextsPerThread));
    }
    threads = unsigned(std::min<size_t>(threads, texts.size()));
    if (threads <= 1) {
        PangoLayout* layout = pango_layout_new(own);
        pango_layout_set_font_description(layout, info->description);
        MeasureWith(layout, utf8, 0, utf8.size(), widths);
        g_object_unref(layout);
        return widths;
    }
    const TextContext settings(own);
    std::vector<std::thread> workers;
    const size_t share = (utf8.size() + threads - 1) / threads;
    for (unsigned t = 0; t < threads; t++) {
        const size_t begin = std::min(utf8.size(), t * share);
        const size_t end = std::min(utf8.size(), begin + share);
        workers.emplace_back(MeasureOnOwnContext, std::cref(settings), info->description, std::cref(utf8),
                             begin, end, std::ref(widths));
    }
    for (std::thread& worker : workers)
        worker.join();
    return widths;
}
