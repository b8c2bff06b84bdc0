// The reference for the program's start: the least a wxWidgets/GTK program
// with a spoken list needs, a frame holding a list box of a few lines.
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/wx.h>

class MinimalApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Minimal");
        const wxString lines[] = {"Games", "Play online", "Settings", "Quit"};
        new wxListBox(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 4, lines);
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MinimalApp);
