#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>

namespace folioshear::test {

// Answers the modal dialogs a command opens (and a final box shown beside another window), in
// order: each handler gets the dialog when it appears and closes it. A message box without a
// handler is read and accepted.
class ModalWatcher : public QObject {
  public:
    using Handler = std::function<void(QWidget* dialog)>;

    ModalWatcher() {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start();
    }

    void Expect(Handler handler) { handlers_.push_back(std::move(handler)); }

    // The modal dialog in front, else a message box shown beside another program (a run's
    // final box does not take the focus from it).
    static QWidget* CurrentDialog() {
        if (QWidget* modal = QApplication::activeModalWidget()) return modal;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && qobject_cast<QMessageBox*>(widget)) return widget;
        }
        return nullptr;
    }

    // Texts of the message boxes seen, in order.
    const QStringList& messages() const { return messages_; }
    const QStringList& titles() const { return titles_; }
    const QList<QMessageBox::Icon>& icons() const { return icons_; }
    // Forgets the first box seen, once the test has looked at it.
    void DropFirst() {
        if (messages_.isEmpty()) return;
        messages_.removeFirst();
        titles_.removeFirst();
        icons_.removeFirst();
    }

  private:
    void Poll() {
        QWidget* modal = CurrentDialog();
        if (!modal || modal == last_) return;
        last_ = modal;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages_.append(box->text());
            titles_.append(box->windowTitle());
            icons_.append(box->icon());
        }
        if (!handlers_.empty()) {
            Handler handler = std::move(handlers_.front());
            handlers_.pop_front();
            handler(modal);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->accept();
        }
    }

    QTimer timer_;
    std::deque<Handler> handlers_;
    QStringList messages_;
    QStringList titles_;
    QList<QMessageBox::Icon> icons_;
    QPointer<QWidget> last_;
};

}  // namespace folioshear::test
