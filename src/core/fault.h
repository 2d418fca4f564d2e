#pragma once

#include <QString>
#include <exception>
#include <utility>

namespace folioshear {

// A fault that a routine hands to the guarded command that called it.
class Fault : public std::exception {
  public:
    explicit Fault(QString description) : description_(std::move(description)) {}
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return "folioshear::Fault"; }

  private:
    QString description_;
};

// Shows (window), prints (command line) or records (tests) a fault report.
class FaultReporter {
  public:
    virtual ~FaultReporter() = default;
    virtual void Report(const QString& description, const QString& location, int statement) = 0;
};

// The address that closes every fault report.
inline constexpr char16_t kSupportAddress[] = u"support@quorvane.example";

// The text of the fault report: what failed, where, at which statement, and whom to tell.
QString FaultMessage(const QString& description, const QString& location, int statement);

// Runs the numbered statements of one guarded command. A statement that faults is
// reported with the command's location name and its number; the command then goes on
// with its next statement.
class Guard {
  public:
    Guard(FaultReporter& reporter, QString location)
        : reporter_(reporter), location_(std::move(location)) {}

    template <typename Statement>
    bool Run(int number, Statement&& statement) {
        statement_ = number;
        try {
            std::forward<Statement>(statement)();
            return true;
        } catch (const Fault& fault) {
            reporter_.Report(fault.description(), location_, number);
        } catch (const std::exception& error) {
            reporter_.Report(QString::fromLocal8Bit(error.what()), location_, number);
        }
        return false;
    }

    // Marks the start of a statement that cannot fault.
    void Mark(int number) { statement_ = number; }

    int statement() const { return statement_; }
    const QString& location() const { return location_; }
    FaultReporter& reporter() const { return reporter_; }

  private:
    FaultReporter& reporter_;
    QString location_;
    int statement_ = 0;
};

// Location names of the guarded commands.
namespace location {
inline const QString kFormLoad = QStringLiteral("Shearkit2021/08/31.Form1.Form_Load");
inline const QString kPushButton1 = QStringLiteral("Shearkit2021/08/31.Form1.PushButton1_Click");
inline const QString kPushButton2 = QStringLiteral("Shearkit2021/08/31.Form1.PushButton2_Click");
inline const QString kPushButton3 = QStringLiteral("Shearkit2021/08/31.Form1.PushButton3_Click");
inline const QString kPushButton4 = QStringLiteral("Shearkit2021/08/31.Form1.PushButton4_Click");
inline const QString kPushButton5 = QStringLiteral("Shearkit2021/08/31.Form1.PushButton5_Click");
inline const QString kPushButton6 = QStringLiteral("Shearkit2021/08/31.Form1.PushButton6_Click");
inline const QString kPushButton7 = QStringLiteral("Shearkit2021/08/31.Form1.PushButton7_Click");
inline const QString kSplitOptions = QStringLiteral("Shearkit2021/08/31.Form1.SplitOptions_Click");
inline const QString kCheckPages = QStringLiteral("Shearkit2021/08/31.Form1.CheckPages_Click");
inline const QString kFolderScan =
    QStringLiteral("Dunmoral2021/08/31.AddFolder.GetSubDirectories2016");
}  // namespace location

}  // namespace folioshear
