// Row sizing and text widths for the toolkit's list box on GTK, so that a
// box of tens of thousands of rows is neither measured row by row by its
// view nor one text at a time on the window's thread.
#pragma once

#include <vector>

class wxFont;
class wxListBox;
class wxString;

// Makes every row of box as high as its first one and its column width
// wide (the box still widens it to its own width). Rows of single-line
// text in one font all have that height already.
void UseUniformRows(wxListBox* box, int width);

// The drawn widths of texts in font, as box's own text extent gives them.
// A large set is measured on several threads, each with a text context of
// its own set up as the box's (threads 0: by the set's size and the
// machine's cores).
std::vector<int> MeasureRowTexts(wxListBox* box, const wxFont& font, const std::vector<wxString>& texts,
                                 unsigned threads = 0);
