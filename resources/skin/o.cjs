/*
 * Folioshear skin: a Qt style sheet for the main window.
 *
 * Calm slate and teal on a light paper background. Only colours, borders and corner
 * radii are set here: the window lays its widgets out at fixed positions and chooses
 * its own fonts, so nothing below changes a size or a font.
 *
 *   ink      #24323f   body text
 *   slate    #4a6fa5   selection, focus, accents
 *   teal     #3f8f91   progress
 *   line     #b7c3d1   borders
 *   paper    #f3f5f8   window background
 */

QWidget#Form1 {
    background-color: #f3f5f8;
    color: #24323f;
}

/* ---- file list ---- */

QTreeView#ListView1 {
    background-color: #ffffff;
    alternate-background-color: #f6f8fb;
    color: #24323f;
    border: 1px solid #b7c3d1;
    border-radius: 4px;
    selection-background-color: #4a6fa5;
    selection-color: #ffffff;
    outline: 0;
}

/* Keyboard focus: the list's edge turns slate, and the current row is ringed. */
QTreeView#ListView1:focus {
    border-color: #4a6fa5;
}

QTreeView#ListView1::item {
    border: 1px solid transparent;
}

QTreeView#ListView1::item:focus {
    border: 1px dotted #24323f;
}

QTreeView#ListView1::item:hover {
    background-color: #e6edf6;
    color: #24323f;
}

QTreeView#ListView1::item:selected {
    background-color: #4a6fa5;
    color: #ffffff;
}

QTreeView#ListView1::item:selected:!active {
    background-color: #c9d6e8;
    color: #24323f;
}

QTreeView#ListView1 QHeaderView {
    background-color: #e9eef4;
    border: none;
    border-top-left-radius: 3px;
    border-top-right-radius: 3px;
}

QTreeView#ListView1 QHeaderView::section {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #f7f9fc, stop: 1 #e4eaf2);
    color: #3b5b87;
    border: none;
    border-bottom: 1px solid #b7c3d1;
    padding: 0 6px;
}

/* Slim scroll bars, same width as the platform's so the list keeps its room. */
QTreeView#ListView1 QScrollBar:vertical {
    background: #f3f5f8;
    width: 14px;
    margin: 0;
    border: none;
    border-left: 1px solid #e1e7ee;
}

QTreeView#ListView1 QScrollBar:horizontal {
    background: #f3f5f8;
    height: 14px;
    margin: 0;
    border: none;
    border-top: 1px solid #e1e7ee;
}

QTreeView#ListView1 QScrollBar::handle:vertical {
    background: #b7c3d1;
    border-radius: 4px;
    min-height: 24px;
    margin: 3px 3px 3px 3px;
}

QTreeView#ListView1 QScrollBar::handle:horizontal {
    background: #b7c3d1;
    border-radius: 4px;
    min-width: 24px;
    margin: 3px 3px 3px 3px;
}

QTreeView#ListView1 QScrollBar::handle:hover,
QTreeView#ListView1 QScrollBar::handle:pressed {
    background: #8ea2bb;
}

QTreeView#ListView1 QScrollBar::add-line,
QTreeView#ListView1 QScrollBar::sub-line {
    width: 0;
    height: 0;
    border: none;
    background: none;
}

QTreeView#ListView1 QScrollBar::add-page,
QTreeView#ListView1 QScrollBar::sub-page {
    background: none;
}

/* ---- buttons ---- */

QPushButton#PushButton1, QPushButton#PushButton2, QPushButton#PushButton3,
QPushButton#PushButton4, QPushButton#PushButton5, QPushButton#PushButton6,
QPushButton#PushButton7 {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #ffffff, stop: 1 #e8edf3);
    color: #24323f;
    border: 1px solid #aab8c8;
    border-radius: 5px;
    padding: 2px 6px;
}

QPushButton#PushButton1:hover, QPushButton#PushButton2:hover, QPushButton#PushButton3:hover,
QPushButton#PushButton4:hover, QPushButton#PushButton5:hover, QPushButton#PushButton6:hover,
QPushButton#PushButton7:hover {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #ffffff, stop: 1 #dde6f1);
    border-color: #4a6fa5;
}

/* Keyboard focus: a border twice as strong as the hover's, so the two never look alike;
   the padding gives back the extra pixel, so the caption stays in place. */
QPushButton#PushButton1:focus, QPushButton#PushButton2:focus, QPushButton#PushButton3:focus,
QPushButton#PushButton4:focus, QPushButton#PushButton5:focus, QPushButton#PushButton6:focus,
QPushButton#PushButton7:focus {
    border: 2px solid #4a6fa5;
    padding: 1px 5px;
    outline: none;
}

QPushButton#PushButton1:pressed, QPushButton#PushButton2:pressed,
QPushButton#PushButton3:pressed, QPushButton#PushButton4:pressed,
QPushButton#PushButton5:pressed, QPushButton#PushButton6:pressed,
QPushButton#PushButton7:pressed {
    background-color: #cfdbea;
    border-color: #3b5b87;
}

QPushButton#PushButton1:disabled, QPushButton#PushButton2:disabled,
QPushButton#PushButton3:disabled, QPushButton#PushButton4:disabled,
QPushButton#PushButton5:disabled, QPushButton#PushButton6:disabled,
QPushButton#PushButton7:disabled {
    background-color: #eef1f5;
    color: #9aa7b4;
    border-color: #d3dae3;
}

/* ---- output folder ---- */

QGroupBox#Frame1 {
    background-color: #f3f5f8;
    border: 1px solid #c5cfdb;
    border-radius: 6px;
    margin-top: 0.6em;
}

QGroupBox#Frame1::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0 4px;
    color: #3b5b87;
    background-color: #f3f5f8;
}

QLineEdit#Text1 {
    background-color: #ffffff;
    color: #24323f;
    border: 1px solid #b7c3d1;
    border-radius: 4px;
    padding: 0 3px;
    selection-background-color: #4a6fa5;
    selection-color: #ffffff;
}

QLineEdit#Text1:focus {
    border-color: #4a6fa5;
}

QLineEdit#Text1:read-only {
    background-color: #f8fafc;
}

QLineEdit#Text1:disabled {
    background-color: #eef1f5;
    color: #9aa7b4;
}

/* ---- progress ---- */

QProgressBar#ProgressBar1 {
    background-color: #e6ebf1;
    color: #24323f;
    border: 1px solid #b7c3d1;
    border-radius: 4px;
    text-align: center;
}

QProgressBar#ProgressBar1::chunk {
    background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1,
                                      stop: 0 #7cc2c3, stop: 1 #3f8f91);
    border-radius: 3px;
    margin: 1px;
}
