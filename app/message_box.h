// Every modal message box of the window goes through here, so that tests can
// read each box's text and answer it without a user.
#pragma once

#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

namespace km::app {

enum class BoxKind { Plain, Warning, Information };
enum class BoxButtons { Ok, OkCancel, YesNo };
enum class BoxAnswer { Ok, Cancel, Yes, No };

struct BoxRecord {
    BoxKind kind;
    BoxButtons buttons;
    QString text;
};

// Shows a modal box and returns the button the user chose. `defaultAnswer`
// is the button that Return presses (the first one when not given).
BoxAnswer showMessageBox(QWidget* parent, BoxKind kind, const QString& text,
                         BoxButtons buttons = BoxButtons::Ok);
BoxAnswer showMessageBox(QWidget* parent, BoxKind kind, const QString& text, BoxButtons buttons,
                         BoxAnswer defaultAnswer);

// While one of these lives, boxes are not shown: each is recorded and
// answered from the queue of next answers, or with its default button when
// the queue is empty.
class ScriptedMessageBoxes {
public:
    ScriptedMessageBoxes();
    ~ScriptedMessageBoxes();
    ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
    ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

    void nextAnswer(BoxAnswer answer) { answers_.push_back(answer); }
    // Runs inside the box's place, for tests that act while a box is open.
    void onBox(std::function<void(const BoxRecord&)> hook) { hook_ = std::move(hook); }

    const std::vector<BoxRecord>& shown() const { return shown_; }
    QStringList texts() const;

private:
    friend BoxAnswer showMessageBox(QWidget*, BoxKind, const QString&, BoxButtons, BoxAnswer);
    BoxAnswer answer(const BoxRecord& box, BoxAnswer defaultAnswer);

    std::deque<BoxAnswer> answers_;
    std::vector<BoxRecord> shown_;
    std::function<void(const BoxRecord&)> hook_;
    ScriptedMessageBoxes* previous_;
};

} // namespace km::app
