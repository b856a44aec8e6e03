/*
 * Asks the user a question in a modal QMessageBox, or lets the active script answer it instead.
 * Both overloads end in the one with a default answer, which checks activeScript before it builds
 * any widget. Scripts nest: each keeps the one it found and puts it back when destroyed, so they
 * must end in reverse order of their creation.
 */
#include "app/message_box.h"

#include <QMessageBox>
#include <QStringList>

namespace km::app {

namespace {

ScriptedMessageBoxes* activeScript = nullptr;

QMessageBox::StandardButton toButton(BoxAnswer answer) {
    switch (answer) {
    case BoxAnswer::Ok:
        return QMessageBox::Ok;
    case BoxAnswer::Cancel:
        return QMessageBox::Cancel;
    case BoxAnswer::Yes:
        return QMessageBox::Yes;
    case BoxAnswer::No:
        return QMessageBox::No;
    }
    // Reached only by a value outside the enumerators.
    return QMessageBox::Ok;
}

BoxAnswer fromButton(int button) {
    switch (button) {
    case QMessageBox::Cancel:
        return BoxAnswer::Cancel;
    case QMessageBox::Yes:
        return BoxAnswer::Yes;
    case QMessageBox::No:
        return BoxAnswer::No;
    // Covers Ok and any other code exec may return.
    default:
        return BoxAnswer::Ok;
    }
}

BoxAnswer firstButton(BoxButtons buttons) {
    return buttons == BoxButtons::YesNo ? BoxAnswer::Yes : BoxAnswer::Ok;
}

} // namespace

ScriptedMessageBoxes::ScriptedMessageBoxes() : previous_(activeScript) {
    activeScript = this;
}

ScriptedMessageBoxes::~ScriptedMessageBoxes() {
    activeScript = previous_;
}

QStringList ScriptedMessageBoxes::texts() const {
    QStringList list;
    for (const auto& box : shown_)
        list << box.text;
    return list;
}

BoxAnswer ScriptedMessageBoxes::answer(const BoxRecord& box, BoxAnswer defaultAnswer) {
    // Recorded before the hook runs, so the hook already finds this box in shown().
    shown_.push_back(box);
    if (hook_)
        hook_(box);
    // Looked at after the hook, so an answer the hook queues serves this very box. With Yes queued
    // and a default of No, the box returns Yes and the next one falls back to its own default.
    if (answers_.empty())
        return defaultAnswer;
    BoxAnswer next = answers_.front();
    answers_.pop_front();
    return next;
}

BoxAnswer showMessageBox(QWidget* parent, BoxKind kind, const QString& text, BoxButtons buttons) {
    return showMessageBox(parent, kind, text, buttons, firstButton(buttons));
}

BoxAnswer showMessageBox(QWidget* parent, BoxKind kind, const QString& text, BoxButtons buttons,
                         BoxAnswer defaultAnswer) {
    if (activeScript)
        return activeScript->answer(BoxRecord{kind, buttons, text}, defaultAnswer);

    QMessageBox box(parent);
    box.setIcon(kind == BoxKind::Warning       ? QMessageBox::Warning
                : kind == BoxKind::Information ? QMessageBox::Information
                                               : QMessageBox::NoIcon);
    box.setWindowTitle(QStringLiteral("Korvane Manager"));
    box.setText(text);
    box.setTextFormat(Qt::PlainText);
    switch (buttons) {
    case BoxButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    case BoxButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    // Return presses this button. Escape is left to Qt, which picks Cancel beside Ok, No beside
    // Yes, and a lone Ok.
    box.setDefaultButton(toButton(defaultAnswer));
    return fromButton(box.exec());
}

} // namespace km::app
