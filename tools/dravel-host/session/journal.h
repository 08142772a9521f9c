// The journal of a live session: JSON Lines that grow by one record for each thing the artist
// does, so that writing a step costs the step, not the session, and a server killed at any
// moment loses no record it finished. Line 1 is the header, each further line one record:
//
//   {"journal": "dravel-host", "version": 2, "description": "...", "viewports": [...]}
//   {"step": {"do": "stroke", "viewport": "front", "points": [[100, 100]], "up": false}}
//   {"extend": [[120, 130], [140, 160]]}
//   {"extend": [[150, 170]], "up": true}
//   {"undo": 1}
//   {"redo": 1}
//
// The header's viewports are a session file's "viewports"; "step" holds one step as a session
// file spells it. "extend" adds points to the last step, a stroke left open ("up": false), as
// moves; with "up": true it then ends that stroke (its up at its last point), and "extend": []
// with "up": true only ends it. "undo" takes the last edit away (edits.h: the view steps after it
// stay), "redo" puts back at the end the edit taken away last; an edit added after an undo
// forgets the edits that could have been redone, a view step does not. A camera or a size
// right after another of the same viewport takes its place. Version 1, where an undo took the
// last step away whatever it was, reads as it was written.
//
// parseSession (session_file.h) reads a journal as the session of its steps as they stand after
// the last record. A last record cut short (no newline at its end, or a last line that is not
// JSON, as a kill during a write or a full disk leaves) is dropped with a note; any other record
// that is wrong is an InputError naming its line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dravel-host/session/session_file.h"

namespace host_tool {

inline constexpr char kJournalName[] = "dravel-host";
constexpr int kJournalVersion = 2;

class RecordFile;

// Writes a journal record by record. Each record goes to the file in one write call, complete
// with its newline, before the call returns; nothing is held back in the process. A record the
// reader would refuse (an extend with no stroke open, an undo with no step) is not written.
// Every failure is an InputError naming the file and why. A journal removed or renamed while it
// is written is written anew at its path before the next record (RecordFile), so that no later
// step goes to a file nobody can find.
class JournalWriter {
public:
    // Creates the file (or empties it) and writes the header: head's description and
    // viewports. head's steps are not written; every step comes through add().
    JournalWriter(const std::string &path, const SessionFile &head);
    ~JournalWriter();
    JournalWriter(const JournalWriter &) = delete;
    JournalWriter &operator=(const JournalWriter &) = delete;

    // A step, in the session file's form; its viewport is a number into the head's viewports.
    void add(const Step &step);
    // Points added to the last step, which must be a stroke left open; up ends it.
    void extend(const std::vector<standin::WindowPoint> &points, bool up);
    // Takes the last edit away; redo() puts back the one taken away last.
    void undo();
    void redo();

    const std::string &path() const;

    // Told when the journal's path no longer named the file being written (it was removed or
    // renamed) and every record so far was written anew there: by default a note on standard
    // error.
    std::function<void(const std::string &note)> noted;

    // For tests: asked before each record is written; a reason it gives fails the write as a
    // full disk would ("cannot write PATH: REASON"), and nothing of the record is written.
    std::function<std::string()> fault;

private:
    struct State;
    void write(const std::string &line);
    std::vector<NamedViewport> viewports_;
    std::unique_ptr<RecordFile> file_;
    std::unique_ptr<State> state_;
};

// Whether the text begins as a journal does ({"journal": ...), not as a session file; a
// byte-order mark before it is taken as a journal's, which the reader then refuses by name.
bool isJournal(std::string_view text);
// The session a journal's records leave; name stands for the file in messages. parseSession
// calls it for a journal.
SessionFile parseJournal(const std::string &text, const std::string &name,
                         const ReadBounds &bounds = {});
// The same, the journal's lines given one at a time: next puts the next line, without its
// newline, in line and says in ended whether a newline ended it; it returns false after the
// last. readSession reads a journal file so, never holding more of it than a line.
using NextLine = std::function<bool(std::string &line, bool &ended)>;
SessionFile parseJournal(const NextLine &next, const std::string &name,
                         const ReadBounds &bounds = {});

}  // namespace host_tool
