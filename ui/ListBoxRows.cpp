// Row sizing, row replacement and text measuring for the toolkit's list box
// on GTK. wxWidgets has no call for any of them: the tree view behind the
// box measures every row in idle time unless it is told that all rows have
// one height (which needs a column of fixed width), it follows every row
// removed or added one at a time, and its text extent builds a new layout
// for each text on the window's own thread.
#include "ListBoxRows.h"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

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

namespace {

// Characters drawn one glyph each, left to right, in the box's own font:
// printable Latin up to Latin Extended-B, without the soft hyphen.
constexpr wchar_t kLastLatin = 0x24F;

bool IsPlainLatin(wxUniChar::value_type c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= kLastLatin && c != 0xAD);
}

// The most a plain Latin row could be drawn wider than the sum of its
// characters' widths, with room to spare: positive kerning is rare and
// small.
int Bound(int letterSum) {
    return letterSum + letterSum / 8 + 2;
}

// Below this many rows each one is measured.
constexpr size_t kRowsToBound = 64;

// Rows measured at a time, widest bound first.
constexpr size_t kRowsPerMeasure = 16;

}  // namespace

int RowWidths::LetterSum(const wxString& row, std::vector<char>& wanted) const {
    int sum = 0;
    bool complete = true;
    for (const wxUniChar c : row) {
        const wxUniChar::value_type code = c.GetValue();
        if (!IsPlainLatin(code))
            return -1;
        const int width = m_letters[code];
        if (width < 0) {
            complete = false;
            wanted[code] = 1;
        } else {
            sum += width;
        }
    }
    return complete ? sum : -2;
}

int RowWidths::Measured(wxListBox* box, const wxFont& font, const std::vector<const wxString*>& rows) {
    int widest = 0;
    std::vector<wxString> unmeasured;
    for (const wxString* row : rows) {
        const auto found = m_rows.find(*row);
        if (found != m_rows.end())
            widest = std::max(widest, found->second);
        else
            unmeasured.push_back(*row);
    }
    const std::vector<int> widths = MeasureRowTexts(box, font, unmeasured);
    // A bound on what a long session of many devices keeps.
    if (m_rows.size() + unmeasured.size() > 500000)
        m_rows.clear();
    for (size_t i = 0; i < unmeasured.size(); i++) {
        widest = std::max(widest, widths[i]);
        m_rows.emplace(unmeasured[i], widths[i]);
    }
    return widest;
}

int RowWidths::Widest(wxListBox* box, const wxFont& font, const std::vector<const wxString*>& rows) {
    const wxString fontKey = font.GetNativeFontInfoDesc();
    if (fontKey != m_font || m_letters.empty()) {
        m_font = fontKey;
        m_letters.assign(size_t(kLastLatin) + 1, -1);
        m_rows.clear();
    }
    if (rows.size() < kRowsToBound)
        return Measured(box, font, rows);

    std::vector<const wxString*> others, incomplete;
    std::vector<std::pair<int, const wxString*>> latin;  // bound, row
    std::vector<char> wanted(m_letters.size(), 0);
    latin.reserve(rows.size());
    for (const wxString* row : rows) {
        const int sum = LetterSum(*row, wanted);
        if (sum == -1)
            others.push_back(row);
        else if (sum == -2)
            incomplete.push_back(row);
        else
            latin.emplace_back(Bound(sum), row);
    }
    if (!incomplete.empty()) {
        std::vector<wxString> letters;
        for (size_t c = 0; c < wanted.size(); c++)
            if (wanted[c])
                letters.push_back(wxString(wxUniChar(unsigned(c))));
        const std::vector<int> widths = MeasureRowTexts(box, font, letters);
        for (size_t i = 0; i < letters.size(); i++)
            m_letters[letters[i][0].GetValue()] = widths[i];
        for (const wxString* row : incomplete)
            latin.emplace_back(Bound(LetterSum(*row, wanted)), row);
    }
    int widest = Measured(box, font, others);
    std::sort(latin.begin(), latin.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    // Until no row left could be wider than the widest measured.
    std::vector<const wxString*> batch;
    for (size_t i = 0; i < latin.size() && latin[i].first > widest;) {
        batch.clear();
        for (; i < latin.size() && batch.size() < kRowsPerMeasure && latin[i].first > widest; i++)
            batch.push_back(latin[i].second);
        widest = std::max(widest, Measured(box, font, batch));
    }
    return widest;
}
