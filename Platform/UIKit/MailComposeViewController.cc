/*
 * Runs a mail composer whose sending means writing a numbered file to a local folder and adding
 * the mail to a process-wide list. The setters fill message_ and rebuild the screen through
 * showMessage(), while typed addresses stay in toField_ until recipients() merges the two. Both
 * bar buttons lead to finish(), which reports one outcome to the delegate, or keeps the composer
 * open when a mail has no recipient.
 */
#include "Platform/UIKit/MailComposeViewController.h"

#include <mutex>

#include "Platform/Foundation/Date.h"
#include "Platform/UIKit/AlertController.h"
#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Foundation/Format.h"
#include "Platform/UIKit/BarButtonItem.h"
#include "Platform/UIKit/HTMLReader.h"
#include "Platform/UIKit/Label.h"
#include "Platform/UIKit/MailMessageFile.h"
#include "Platform/UIKit/TextField.h"

namespace ui {

namespace {

// Hold this around every use of sent(), which returns a bare reference to the shared list.
std::mutex sentMutex;
std::vector<MailMessage>& sent() {
  static std::vector<MailMessage> messages;
  return messages;
}

// What the body reads as: an HTML body as its text, line breaks kept.
std::string bodyText(const MailMessage& message) {
  if (!message.isHTML) return message.body;
  ns::Data html(message.body.begin(), message.body.end());
  auto text = HTMLReader().read(html, {});
  // If the reader yields nothing, the raw HTML is shown instead.
  return text ? text->string() : message.body;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Shares its left edge and width with the "To:" field, so the column lines up; showMessage() makes
// the body's taller afterwards.
std::shared_ptr<Label> line(const std::string& text, double y) {
  auto label = std::make_shared<Label>(Rect(16, y, 343, 24));
  label->setNumberOfLines(0);
  label->setText(text);
  return label;
}

// Writes the mail as the next numbered file of the sent folder.
bool writeSentMail(const MailMessage& message, ns::Error* error) {
  auto& files = ns::FileManager::defaultManager();
  std::string folder = MailComposeViewController::sentMailDirectory();
  if (!files.createDirectory(folder, true, error)) return false;
  std::string path;
  // The condition also assigns path, which ends as the first free name: with 1.eml and 2.eml
  // present it is 3.eml. A gap left by a deleted file is filled first.
  for (int n = 1; files.fileExists(path = folder + "/" + std::to_string(n) + ".eml"); ++n) {
  }
  std::string text = internetMessageText(message, ns::Date::now());
  return files.createFile(path, ns::Data(text.begin(), text.end()), {}, error);
}

}  // namespace

MailComposeViewController::MailComposeViewController() : NavigationController(std::make_shared<ViewController>()) {
  auto root = topViewController();
  root->setTitle("New Message");
  // The handlers keep a bare `this`, so the buttons must not be pressed after the composer is
  // gone.
  auto press = [this](MailComposeResult result) {
    return [this, result](BarButtonItem&) { finish(result); };
  };
  root->navigationItem().setLeftBarButtonItem(BarButtonItem::withSystemItem(BarButtonSystemItem::Cancel,
                                                                            press(MailComposeResult::Cancelled)));
  root->navigationItem().setRightBarButtonItem(
      BarButtonItem::withTitle("Send", BarButtonItemStyle::Done, press(MailComposeResult::Sent)));
  // A person adds recipients by typing them, as into a phone's "To:".
  toField_ = std::make_shared<TextField>(Rect(16, 36, 343, 28));
  toField_->setPlaceholder("To:");
  toField_->setKeyboardType(KeyboardType::EmailAddress);
  toField_->setAutocapitalizationType(TextAutocapitalizationType::None);
  toField_->addTarget(this, [this](Control&) {
    // The label is null until showMessage() first runs. Only its text is changed here, because a
    // full rebuild would take the field out of the view during typing.
    if (toLabel_) toLabel_->setText("To: " + joined(recipients()));
  }, kControlEventEditingChanged);
}

// Addresses set by the program come first, then the typed ones: "a" set and "b; c" typed give a,
// b, c. Runs of separators add no empty entries.
std::vector<std::string> MailComposeViewController::recipients() const {
  std::vector<std::string> all = message_.toRecipients;
  std::string word;
  // The added space ends the last word, so an address still being typed counts too.
  for (char c : toField_->text() + " ") {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) all.push_back(std::move(word));
      // A moved-from string has no specified content, so it is cleared before reuse.
      word.clear();
    } else {
      word += c;
    }
  }
  return all;
}

bool MailComposeViewController::canSendMail() { return ns::Device::current().facts().canSendMail; }

std::string MailComposeViewController::sentMailDirectory() { return ns::Device::current().directory() + "/Mail/Sent"; }

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
  message_.toRecipients = std::move(recipients);
  showMessage();
}

void MailComposeViewController::setSubject(std::string subject) {
  message_.subject = std::move(subject);
  topViewController()->setTitle(message_.subject.empty() ? "New Message" : message_.subject);
  showMessage();
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
  message_.body = std::move(body);
  message_.isHTML = isHTML;
  showMessage();
}

void MailComposeViewController::addAttachmentData(ns::Data data, std::string mimeType, std::string fileName) {
  message_.attachments.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
  showMessage();
}

// Rebuilds everything but toField_, which is put back as the same object so that what was typed in
// it survives.
void MailComposeViewController::showMessage() {
  auto content = topViewController()->view();
  // Goes through a copy, since removing a view changes the list being walked.
  for (const auto& sub : std::vector<std::shared_ptr<View>>(content->subviews())) sub->removeFromSuperview();
  toLabel_ = line("To: " + joined(recipients()), 8);
  content->addSubview(toLabel_);
  content->addSubview(toField_);
  std::vector<std::string> lines{"Subject: " + message_.subject};
  for (const auto& a : message_.attachments)
    lines.push_back(ns::format("Attachment: %@ (%@, %@ bytes)", a.fileName, a.mimeType,
                               static_cast<long long>(a.data.size())));
  double y = 72;
  for (const auto& text : lines) {
    content->addSubview(line(text, y));
    y += 32;
  }
  // The body last: it takes the rest of the screen.
  auto body = line(bodyText(message_), y);
  body->setFrame(Rect(16, y, 343, 400));
  content->addSubview(body);
}

// Ends the composer at most once; later presses do nothing. A file that cannot be written also
// ends it, reported as Failed with the error.
void MailComposeViewController::finish(MailComposeResult result) {
  if (finished_) return;
  // Tested before finished_ is set, so that Send can be pressed again once an address is there.
  if (result == MailComposeResult::Sent && recipients().empty()) {
    askForRecipient();
    return;
  }
  // Set before the delegate is called, so a press or call made from there cannot finish it twice.
  finished_ = true;
  std::optional<ns::Error> error;
  if (result == MailComposeResult::Sent) {
    message_.toRecipients = recipients();
    // The typed addresses are now in message_; left in the field, recipients() would count them
    // twice.
    toField_->setText("");
    ns::Error failure;
    if (writeSentMail(message_, &failure)) {
      std::lock_guard lock(sentMutex);
      // Listed only after the file is written, so a failed mail does not appear in sentMessages().
      sent().push_back(message_);
    } else {
      result = MailComposeResult::Failed;
      error = failure;
    }
  }
  // Holds a reference through the call, as the delegate may let go of the last other one.
  auto keep = std::static_pointer_cast<MailComposeViewController>(shared());
  // The error points to a local, so the delegate must copy it to keep it.
  if (auto delegate = delegate_.lock()) delegate->mailComposeControllerDidFinish(*this, result, error ? &*error : nullptr);
}

void MailComposeViewController::askForRecipient() {
  // A mail to nobody is not sent: the composer stays, and the address goes
  // into its "To:", which takes the keys once the alert is answered.
  auto alert = AlertController::make(kNoRecipientTitle, kNoRecipientMessage, AlertControllerStyle::Alert);
  // Held weakly so that the alert does not keep the field alive; if the field is gone, OK does
  // nothing more.
  std::weak_ptr<TextField> field = toField_;
  alert->addAction(AlertAction::make("OK", AlertActionStyle::Default, [field](AlertAction&) {
    if (auto f = field.lock()) f->becomeFirstResponder();
  }));
  topViewController()->presentViewController(alert, true);
}

// Returns a copy taken under the lock, so callers can read it without holding it.
std::vector<MailMessage> MailComposeViewController::sentMessages() {
  std::lock_guard lock(sentMutex);
  return sent();
}

// Empties the list in memory; the files in the sent folder stay, and numbering goes on from them.
void MailComposeViewController::resetSentMessages() {
  std::lock_guard lock(sentMutex);
  sent().clear();
}

}  // namespace ui
