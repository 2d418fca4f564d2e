#pragma once

// The "Check Pages" view of one listed file: its pages as thumbnails, each with the role the
// run would give it (a separator sheet, a blank page, an ordinary page), and the user's way
// to change a page's role before splitting. What the run would find, and the thumbnails, are
// made on a worker away from the window's thread; the view shows each as it comes and never
// waits for them.

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

#include "core/detect/pageroles.h"
#include "core/plan/documentoptions.h"

class QImage;
class QLabel;
class QListWidget;
class QPushButton;

namespace folioshear {

class CancelToken;
class LandingWorker;

// A page's role in the user's words ("separator", "blank page", "page").
QString RoleWords(detect::PageRole role);

class CheckPagesDialog : public QDialog {
    Q_OBJECT
  public:
    // The file at path, looked at under these options. `reviewed`, when not empty, holds the
    // roles an earlier check gave the pages (index page - 1); they are shown in place of what
    // the run would find.
    CheckPagesDialog(const QString& path, const plan::DocumentOptions& options,
                     std::vector<detect::PageRole> reviewed, QWidget* parent = nullptr);
    ~CheckPagesDialog() override;

    // The roles as the view holds them, index page - 1; empty until the pages are found.
    std::vector<detect::PageRole> roles() const { return roles_; }
    // The roles the run would find by itself; empty until found.
    std::vector<detect::PageRole> foundRoles() const { return found_; }
    // The pages' roles are being found, or their thumbnails drawn.
    bool finding() const { return finding_; }
    bool drawing() const { return drawing_; }
    // The thumbnails the view holds now (at most kMostThumbnails).
    int thumbnailsHeld() const { return thumbnailsHeld_; }

    // Gives the selected pages this role (the "Mark as" buttons).
    void MarkSelected(detect::PageRole role);

    // The longer side of a thumbnail, in pixels.
    static constexpr int kThumbnailSide = 112;
    // The most thumbnails made for one file; later pages are listed without a picture.
    static constexpr int kMostThumbnails = 240;

  signals:
    // The pages and their roles are in the view.
    void rolesFound();
    // Every thumbnail the view will show is in it (or the file could not be read).
    void thumbnailsDrawn();

  private:
    void Start(const QString& path, const plan::DocumentOptions& options);
    void ShowFound(const std::vector<detect::PageFinding>& findings, int pageCount,
                   const QString& problem);
    void ShowThumbnail(int page, const QImage& image, const QString& notRead);
    void ThumbnailsEnded();
    void ShowRole(int page);
    void EnableMarks();

    std::vector<detect::PageRole> reviewed_;
    std::vector<detect::PageRole> found_;
    std::vector<detect::PageRole> roles_;
    std::vector<detect::PageFinding> findings_;
    std::vector<QString> notRead_;  // a thumbnail's reason when its page could not be read
    QLabel* status_ = nullptr;
    QListWidget* pages_ = nullptr;
    QPushButton* separator_ = nullptr;
    QPushButton* blank_ = nullptr;
    QPushButton* page_ = nullptr;
    QPushButton* undo_ = nullptr;
    bool finding_ = true;
    bool drawing_ = true;
    int thumbnailsHeld_ = 0;
    int pageCount_ = 0;

    std::unique_ptr<CancelToken> stop_;
    std::unique_ptr<LandingWorker> worker_;
};

}  // namespace folioshear
