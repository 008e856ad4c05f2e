// Row sizing and row replacement for the toolkit's list box on GTK, so
// that a box of tens of thousands of rows is neither measured nor refilled
// row by row by its view.
#pragma once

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
