/*
 * Shows one TIFF file's pages so the user can check and change each page's role before a split.
 * The constructor builds a status label, an icon-mode list and the mark buttons, then Start gives
 * one job to a LandingWorker. That job opens the file, counts its pages, finds their roles and
 * reads up to kMostThumbnails luminance pictures. It posts the results back as queued calls in a
 * fixed order: ShowFound once, one ShowThumbnail per picture, then ThumbnailsEnded. ShowFound
 * sizes found_, roles_, findings_ and notRead_ to the page count, all indexed page - 1, and
 * ShowRole reads all four; until then found_ is empty and marking does nothing.
 */
#include "ui/checkpages.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/cancel.h"
#include "core/fs/paths.h"
#include "core/run/landingwork.h"
#include "core/tiff/inputdoor.h"
#include "core/tiff/pages.h"

namespace folioshear {
namespace {

using detect::PageRole;

// A luminance page as an image the view can show; a null image when it holds nothing.
QImage ImageOf(const detect::LumaPage& luma) {
    // A page with no size, or whose buffer does not hold exactly width times height bytes, gives a
    // null image, so the row copies below never run past the buffer.
    if (luma.width <= 0 || luma.height <= 0 ||
        luma.luma.size() != size_t(luma.width) * size_t(luma.height))
        return QImage();
    QImage image(luma.width, luma.height, QImage::Format_Grayscale8);
    // A QImage that cannot be allocated is null; it is returned as is.
    if (image.isNull()) return image;
    // Rows are copied one at a time because QImage pads each scan line to a multiple of four
    // bytes: a page 110 pixels wide has 112-byte lines, so one block copy would shift every row
    // after the first.
    for (int y = 0; y < luma.height; ++y) {
        std::copy_n(luma.luma.data() + size_t(y) * size_t(luma.width), luma.width,
                    image.scanLine(y));
    }
    return image;
}

// The tint of a page's list item; Page falls through to a default-constructed, invalid QColor.
QColor RoleColour(PageRole role) {
    switch (role) {
        case PageRole::Separator:
            return QColor(255, 214, 153);
        case PageRole::Blank:
            return QColor(214, 226, 240);
        case PageRole::Page:
            break;
    }
    return QColor();
}

}  // namespace

// Page, and any value outside the listed cases, ends up as "page".
QString RoleWords(PageRole role) {
    switch (role) {
        case PageRole::Separator:
            return QStringLiteral("separator");
        case PageRole::Blank:
            return QStringLiteral("blank page");
        case PageRole::Page:
            break;
    }
    return QStringLiteral("page");
}

// `reviewed` is kept until ShowFound compares its size with the page count; stop_ is made here so
// Start can hand the job a pointer to it.
CheckPagesDialog::CheckPagesDialog(const QString& path, const plan::DocumentOptions& options,
                                   std::vector<PageRole> reviewed, QWidget* parent)
    : QDialog(parent), reviewed_(std::move(reviewed)), stop_(std::make_unique<CancelToken>()) {
    setObjectName(QStringLiteral("CheckPages"));
    const QString shown = ShownFileName(FileNameOfPath(path));
    setWindowTitle(QStringLiteral("Check Pages of %1").arg(shown));
    setAccessibleName(QStringLiteral("Check Pages"));
    setAccessibleDescription(
        QStringLiteral("The pages of %1 with the role the split gives each: a separator "
                       "sheet, a blank page, or a page. Select pages and mark them to change "
                       "their role.")
            .arg(shown));

    status_ = new QLabel(QStringLiteral("Looking at the pages..."), this);
    status_->setObjectName(QStringLiteral("Status"));
    status_->setWordWrap(true);
    status_->setTextFormat(Qt::PlainText);
    status_->setAccessibleName(QStringLiteral("Status"));

    pages_ = new QListWidget(this);
    pages_->setObjectName(QStringLiteral("Pages"));
    pages_->setAccessibleName(QStringLiteral("Pages"));
    pages_->setViewMode(QListView::IconMode);
    pages_->setIconSize(QSize(kThumbnailSide, kThumbnailSide));
    // Each grid cell leaves room beside and under the thumbnail for its two lines of text, the
    // page number and its role.
    pages_->setGridSize(QSize(kThumbnailSide + 28, kThumbnailSide + 48));
    pages_->setResizeMode(QListView::Adjust);
    pages_->setMovement(QListView::Static);
    pages_->setUniformItemSizes(true);
    pages_->setWordWrap(true);
    pages_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Room for five columns and two rows of cells: with 112-pixel thumbnails, 5 × 140 + 24 = 724
    // by 2 × 160 + 8 = 328 pixels.
    pages_->setMinimumSize(5 * (kThumbnailSide + 28) + 24, 2 * (kThumbnailSide + 48) + 8);

    // Builds one mark button; role is copied into the click handler, since the builder's arguments
    // last only for each call.
    const auto markButton = [&](const QString& caption, const char* name, PageRole role) {
        auto* button = new QPushButton(caption, this);
        button->setObjectName(QLatin1String(name));
        // Without auto-default, Enter goes to the OK button rather than to whichever mark button
        // has focus.
        button->setAutoDefault(false);
        button->setAccessibleDescription(
            QStringLiteral("The selected pages become: %1").arg(RoleWords(role)));
        connect(button, &QPushButton::clicked, this, [this, role] { MarkSelected(role); });
        return button;
    };
    separator_ =
        markButton(QStringLiteral("Mark as &Separator"), "MarkSeparator", PageRole::Separator);
    blank_ = markButton(QStringLiteral("Mark as &Blank"), "MarkBlank", PageRole::Blank);
    page_ = markButton(QStringLiteral("Mark as &Page"), "MarkPage", PageRole::Page);
    // Found Roles drops every mark, the reviewed roles included, and relabels each page;
    // pageCount_ equals found_.size() once ShowFound has run and is zero before.
    undo_ = new QPushButton(QStringLiteral("&Found Roles"), this);
    undo_->setObjectName(QStringLiteral("FoundRoles"));
    undo_->setAutoDefault(false);
    undo_->setAccessibleDescription(
        QStringLiteral("Every page back to the role the program finds by itself"));
    connect(undo_, &QPushButton::clicked, this, [this] {
        roles_ = found_;
        for (int page = 1; page <= pageCount_; ++page) ShowRole(page);
    });

    // The same marks from the list's context menu (a right click, the Menu key).
    pages_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu only opens once roles exist; the position arrives in viewport coordinates, so it is
    // mapped to the screen from the viewport, not from the list.
    connect(pages_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (found_.empty()) return;
        QMenu menu(this);
        for (PageRole role : {PageRole::Separator, PageRole::Blank, PageRole::Page}) {
            menu.addAction(QStringLiteral("Mark as %1").arg(RoleWords(role)), this,
                           [this, role] { MarkSelected(role); });
        }
        menu.exec(pages_->viewport()->mapToGlobal(at));
    });
    // Besides this, only the constructor and ShowFound turn the mark buttons on or off.
    connect(pages_, &QListWidget::itemSelectionChanged, this, &CheckPagesDialog::EnableMarks);

    auto* marks = new QHBoxLayout;
    marks->addWidget(separator_);
    marks->addWidget(blank_);
    marks->addWidget(page_);
    marks->addStretch();
    marks->addWidget(undo_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Ok)
        ->setAccessibleDescription(QStringLiteral("The next split takes these roles"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(status_);
    layout->addWidget(pages_, 1);
    layout->addLayout(marks);
    layout->addWidget(buttons);
    // found_ is still empty here, so the mark buttons and Found Roles start disabled.
    EnableMarks();
    // Start runs last, once every widget the queued results touch exists.
    Start(path, options);
}

CheckPagesDialog::~CheckPagesDialog() {
    // The worker stops at its next page once told; it is waited for only that long.
    stop_->Cancel();
    worker_.reset();
}

void CheckPagesDialog::Start(const QString& path, const plan::DocumentOptions& options) {
    worker_ = std::make_unique<LandingWorker>([] {});
    // The raw pointer stays valid for the job: the destructor resets worker_ first, and stop_,
    // declared before worker_, is destroyed after it.
    const CancelToken* stop = stop_.get();
    // Everything that reads the user's file goes on the worker, through the file's door; the
    // window's thread only gets the results, one by one, as queued calls (dropped once the
    // view has gone).
    worker_->Give([this, path, options, stop] {
        int pageCount = 0;
        QString problem;
        std::vector<detect::PageFinding> findings;
        tiff::InputDoor input = tiff::InputDoor::Open(path, stop);
        if (!input.ok()) {
            problem = input.error();
        } else {
            const tiff::InputInventory inventory = tiff::CountInputPages(input);
            pageCount = inventory.pages;
            // The door is told where each page lies: the thumbnails are read through it.
            input.SetPages(inventory.directories);
            // A file that opens but holds no page is reported like a failed open; pageCount stays
            // 0, so neither roles nor thumbnails are looked for.
            if (pageCount == 0) problem = QStringLiteral("It holds no TIFF page.");
        }
        // The roles are found from the path, not through the door opened above.
        if (pageCount > 0 && !stop->cancelled())
            findings = detect::FindPageRoles(path, options, stop);
        // ShowFound is posted on every path through the job, with no findings when the file
        // failed, so an open view leaves its finding state either way; posted first, it builds the
        // items and notRead_ before any ShowThumbnail needs them.
        QMetaObject::invokeMethod(
            this, [this, findings, pageCount, problem] { ShowFound(findings, pageCount, problem); },
            Qt::QueuedConnection);
        if (pageCount > 0 && !stop->cancelled()) {
            // Only the first pages get pictures: a 500-page file has pages 1 to 240 read, and
            // ShowRole tells pages 241 to 500 why they have none. The loop also ends once the door
            // reports an error or the token is cancelled.
            const int drawn = std::min(pageCount, int(kMostThumbnails));
            for (int page = 1; page <= drawn && input.ok() && !stop->cancelled(); ++page) {
                const detect::LumaPage luma = detect::ReadLumaPage(input, page, kThumbnailSide);
                // A page with a reason it was not checked keeps that reason and gets no picture;
                // one that read but gave a null image gets a generic reason, so a missing picture
                // always has one.
                QImage image = luma.notChecked.isEmpty() ? ImageOf(luma) : QImage();
                QString notRead = luma.notChecked;
                if (image.isNull() && notRead.isEmpty())
                    notRead = QStringLiteral("the page could not be drawn");
                // One queued call per page lets the list fill in while later pages are still being
                // read.
                QMetaObject::invokeMethod(
                    this, [this, page, image, notRead] { ShowThumbnail(page, image, notRead); },
                    Qt::QueuedConnection);
            }
        }
        // Posted after a failure or a cancel too, so drawing() turns false in any view still open.
        QMetaObject::invokeMethod(
            this, [this] { ThumbnailsEnded(); }, Qt::QueuedConnection);
    });
}

void CheckPagesDialog::ShowFound(const std::vector<detect::PageFinding>& findings, int pageCount,
                                 const QString& problem) {
    finding_ = false;
    pageCount_ = pageCount;
    // Pages the findings do not name get Page and an empty finding; e.g. three pages with findings
    // for page 2 (Separator) and page 7 give found_ = Page, Separator, Page, page 7 being out of
    // range and skipped.
    findings_.assign(size_t(pageCount), detect::PageFinding{});
    found_.assign(size_t(pageCount), PageRole::Page);
    for (const detect::PageFinding& finding : findings) {
        if (finding.page < 1 || finding.page > pageCount) continue;
        findings_[size_t(finding.page - 1)] = finding;
        found_[size_t(finding.page - 1)] = finding.role;
    }
    roles_ = found_;
    // An earlier check of the same pages holds; one of another page count is of another file.
    if (reviewed_.size() == size_t(pageCount)) roles_ = reviewed_;
    // notRead_ is sized before the items are made because ShowRole reads it for each page.
    notRead_.assign(size_t(pageCount), QString());
    pages_->clear();
    // Each item is created before its ShowRole call, so pages_->item(page - 1) finds it.
    for (int page = 1; page <= pageCount; ++page) {
        auto* item = new QListWidgetItem(pages_);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        ShowRole(page);
    }
    if (!problem.isEmpty()) {
        status_->setText(QStringLiteral("The pages cannot be read: %1").arg(problem));
    } else {
        // The counts come from roles_, so an earlier review's marks are counted, not only what was
        // found.
        int separators = 0, blanks = 0;
        for (PageRole role : roles_) {
            separators += role == PageRole::Separator;
            blanks += role == PageRole::Blank;
        }
        QString text = QStringLiteral("%1 pages: %2 separators, %3 blank pages.")
                           .arg(pageCount)
                           .arg(separators)
                           .arg(blanks);
        if (pageCount > kMostThumbnails) {
            text += QStringLiteral(" Pictures of the first %1 pages.").arg(kMostThumbnails);
        }
        status_->setText(text);
    }
    status_->setAccessibleDescription(status_->text());
    // Selecting the first page gives keyboard users a current item to move from.
    if (pages_->count() > 0) pages_->setCurrentRow(0);
    // With found_ filled, Found Roles turns on; the marks still wait for a selection.
    EnableMarks();
    emit rolesFound();
}

void CheckPagesDialog::ShowThumbnail(int page, const QImage& image, const QString& notRead) {
    QListWidgetItem* item = pages_->item(page - 1);
    // A page with no item in the list is ignored.
    if (!item) return;
    // thumbnailsHeld_ counts only real pictures and stops at kMostThumbnails, however many arrive.
    if (!image.isNull() && thumbnailsHeld_ < kMostThumbnails) {
        item->setIcon(QIcon(QPixmap::fromImage(image)));
        ++thumbnailsHeld_;
    }
    // The reason is stored even when empty, and ShowRole reruns so the item's description takes it
    // in.
    notRead_[size_t(page - 1)] = notRead;
    ShowRole(page);
}

void CheckPagesDialog::ThumbnailsEnded() {
    drawing_ = false;
    emit thumbnailsDrawn();
}

void CheckPagesDialog::ShowRole(int page) {
    QListWidgetItem* item = pages_->item(page - 1);
    if (!item) return;
    const size_t at = size_t(page - 1);
    const PageRole role = roles_[at];
    // A page counts as marked only while its role differs from the found one, so marking it back
    // to that role removes "(marked)".
    const bool changed = role != found_[at];
    item->setText(QStringLiteral("%1\n%2%3")
                      .arg(page)
                      .arg(RoleWords(role), changed ? QStringLiteral(" (marked)") : QString()));
    item->setBackground(RoleColour(role));
    // What a screen reader says of the thumbnail: the page and its role, then why.
    item->setData(Qt::AccessibleTextRole,
                  QStringLiteral("Page %1: %2").arg(page).arg(RoleWords(role)));
    const detect::PageFinding& finding = findings_[at];
    QStringList why;
    // One reason for the role is given: the user's mark first, then a separator's code, then a
    // separator without one; the notes below come on top.
    if (changed) {
        why << QStringLiteral("marked by you; the program finds a %1").arg(RoleWords(found_[at]));
    } else if (role == PageRole::Separator && !finding.barcodeText.isEmpty()) {
        why << QStringLiteral("it carries the code %1").arg(finding.barcodeText);
    } else if (role == PageRole::Separator) {
        why << QStringLiteral("a blank sheet");
    }
    // A page found blank but kept as an ordinary page says so.
    if (finding.blank && role == PageRole::Page) why << QStringLiteral("it is blank");
    if (!finding.notChecked.isEmpty())
        why << QStringLiteral("not checked: %1").arg(finding.notChecked);
    // A read failure explains a missing picture first; without one, a page past the cap still gets
    // a reason, e.g. page 300 reads "no picture: only the first 240 pages have one".
    if (!notRead_[at].isEmpty())
        why << QStringLiteral("no picture: %1").arg(notRead_[at]);
    else if (page > kMostThumbnails)
        why << QStringLiteral("no picture: only the first %1 pages have one").arg(kMostThumbnails);
    // The tooltip and the screen reader get the same text.
    const QString description = why.join(QStringLiteral("; "));
    item->setData(Qt::AccessibleDescriptionRole, description);
    item->setToolTip(description);
}

void CheckPagesDialog::MarkSelected(PageRole role) {
    // found_ is empty until ShowFound has run, and marking before then does nothing.
    if (found_.empty()) return;
    for (QListWidgetItem* item : pages_->selectedItems()) {
        // A row is its page minus one, the index roles_ uses.
        const int page = pages_->row(item) + 1;
        roles_[size_t(page - 1)] = role;
        ShowRole(page);
    }
}

void CheckPagesDialog::EnableMarks() {
    // The mark buttons need roles and a selection; Found Roles needs only roles.
    const bool any = !found_.empty() && !pages_->selectedItems().isEmpty();
    for (QPushButton* button : {separator_, blank_, page_}) button->setEnabled(any);
    undo_->setEnabled(!found_.empty());
}

}  // namespace folioshear
