// Row sizing, row replacement and text widths for the toolkit's list box on
// GTK, so that a box of tens of thousands of rows is neither measured nor
// refilled row by row by its view, nor measured one text at a time on the
// window's thread.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

class wxFont;
class wxListBox;

// Makes every row of box as high as its first one and its column width
// wide (the box still widens it to its own width). Rows of single-line
// text in one font all have that height already.
void UseUniformRows(wxListBox* box, int width);

// Rows of one height whose column is as wide as the box, whatever its
// width: a longer text is cut with an ellipsis, and the box never scrolls
// sideways.
void UseBoxWideRows(wxListBox* box);

// Takes a box's rows away from its view while it lives, so that the view
// does not follow each removed and added row one at a time; the view takes
// them back, all at once, when it ends. Selection events are held back
// meanwhile.
class DetachedRows {
public:
    explicit DetachedRows(wxListBox* box);
    ~DetachedRows();
    DetachedRows(const DetachedRows&) = delete;
    DetachedRows& operator=(const DetachedRows&) = delete;

private:
    wxListBox* m_box = nullptr;
};

// The drawn widths of texts in font, as box's own text extent gives them.
// A large set is measured on several threads, each with a text context of
// its own set up as the box's (threads 0: by the set's size and the
// machine's cores).
std::vector<int> MeasureRowTexts(wxListBox* box, const wxFont& font, const std::vector<wxString>& texts,
                                 unsigned threads = 0);

// The widest drawn width among a box's row texts, as the box's own text
// extent gives it. Measuring tens of thousands of rows takes long, so a row
// of plain Latin characters is first bounded from the widths of its
// characters measured one by one (it is drawn at most a little wider than
// their sum; kerning and ligatures narrow it), and only the rows whose
// bound reaches beyond the widest measured so far are measured. Every other
// row is measured. Widths are kept for the last font used.
class RowWidths {
public:
    int Widest(wxListBox* box, const wxFont& font, const std::vector<const wxString*>& rows);

private:
    // The sum of a plain Latin row's character widths; -1 for a row with
    // another character, -2 when a character is not measured yet (it is
    // marked in wanted).
    int LetterSum(const wxString& row, std::vector<char>& wanted) const;
    // The widest of rows, each measured once.
    int Measured(wxListBox* box, const wxFont& font, const std::vector<const wxString*>& rows);

    struct TextHash {
        size_t operator()(const wxString& text) const {
            return std::hash<std::wstring_view>()(std::wstring_view(text.wx_str(), text.length()));
        }
    };
    wxString m_font;             // the font the widths were measured in
    std::vector<int> m_letters;  // by character; -1 not measured yet
    std::unordered_map<wxString, int, TextHash> m_rows;
};
