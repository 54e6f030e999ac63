// Picks a photo. This machine has a photo library, and a camera where the
// device's fact "hasCamera" says so. The picker lists the library's
// pictures (PhotoLibrary.h) under "Photos", and says which files of its
// folder it passed over and why; a tap on one picks it (one that cannot be
// opened after all is said in an alert). The camera's screen shows what it
// sees, the newest picture of the device's Camera folder, and "Take
// Picture" takes it. A picture is decoded on a background queue, into no
// more pixels than the screen has (the viewfinder's: no more than it
// shows): the tap answers at once, and the delegate is told when the
// picture is there; the last tap is the one that counts, and none after a
// cancel. A test may hand the picker an image with pick(), or cancel.
#pragma once

#include <memory>
#include <string>

#include "Platform/UIKit/AccessibilityEscape.h"
#include "Platform/UIKit/Image.h"
#include "Platform/UIKit/PhotoLibrary.h"
#include "Platform/UIKit/TableViewDataSource.h"
#include "Platform/UIKit/TableViewDelegate.h"
#include "Platform/UIKit/ViewController.h"

namespace ui {

class ImagePickerController;

enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

struct ImagePickerResult {
  ImagePtr originalImage;
  ImagePtr editedImage;      // when editing is allowed
  std::string mediaType = "public.image";
  std::string imageURL;
};

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void didFinishPicking(ImagePickerController& picker, const ImagePickerResult& result) = 0;
  virtual void didCancel(ImagePickerController& picker) { (void)picker; }
};

class TableView;
class Label;
class ImageView;
class Button;

class ImagePickerController : public ViewController,
                              public TableViewDataSource,
                              public TableViewDelegate,
                              public AccessibilityEscape {
 public:
  ImagePickerController();
  std::string typeName() const override { return "ImagePickerController"; }

  static bool isSourceTypeAvailable(ImagePickerSourceType type);

  ImagePickerSourceType sourceType() const { return source_; }
  // Throws ns::Exception for an unavailable source, as the platform does.
  void setSourceType(ImagePickerSourceType type);
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool a) { allowsEditing_ = a; }
  void setDelegate(std::weak_ptr<ImagePickerControllerDelegate> d) { delegate_ = std::move(d); }

  // A person picks `image` / cancels: the delegate is told (it dismisses).
  void pick(ImagePtr image);
  void cancel();
  // The escape gesture is its Cancel.
  bool accessibilityPerformEscape() override {
    cancel();
    return true;
  }

  void loadView() override;
  void viewWillAppear(bool animated) override;

  // The library's pictures, one row each.
  int numberOfRows(TableView&, int section) override;
  std::shared_ptr<TableViewCell> cellForRow(TableView&, const IndexPath& path) override;
  std::string titleForFooter(TableView&, int section) override;
  bool canEditRow(TableView&, const IndexPath&) override { return false; }
  void didSelectRow(TableView&, const IndexPath& path) override;

 private:
  // The folder the source shows: the library's, or what the camera sees.
  std::string folder() const;
  void showCameraView();
  void takePicture();
  // Decodes the picture `name` of the folder aside, then picks it or says
  // why it cannot be opened.
  void open(const std::string& name);
  // Decodes the picture `name` of the folder aside for the viewfinder.
  void look(const std::string& name);
  // Says why the picture tapped or taken could not be opened after all,
  // and shows the folder as it is now.
  void refuse(const ns::Error& error);

  std::shared_ptr<Label> title_;
  std::shared_ptr<TableView> table_;
  // The camera's screen: what it sees, what that is, and its shutter.
  std::shared_ptr<ImageView> viewfinder_;
  std::shared_ptr<Label> seen_;
  std::shared_ptr<Button> shutter_;
  PhotoLibrary::Listing listing_;
  // Counts what was asked for: a decoding that ends after another was
  // asked for (or after a cancel) is let go.
  uint64_t openings_ = 0, sights_ = 0;
  ImagePickerSourceType source_ = ImagePickerSourceType::PhotoLibrary;
  bool allowsEditing_ = false;
  std::weak_ptr<ImagePickerControllerDelegate> delegate_;
};

}  // namespace ui
