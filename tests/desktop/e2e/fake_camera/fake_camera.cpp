/* A GStreamer plugin for tests: a device provider that announces one camera
 * whose element plays a moving test pattern, live, at 640x480 and 30 fps.
 * With GST_PLUGIN_PATH pointing here, the app's web view lists the camera
 * and getUserMedia() goes through the app's permission handling, with no
 * camera hardware or kernel module. */
#include <gst/gst.h>

#define KINETTA_TEST_CAMERA_NAME "Kinetta test camera"

/* --- the device ---------------------------------------------------------- */

typedef struct {
  GstDevice parent;
} KinettaTestCamera;
typedef struct {
  GstDeviceClass parent_class;
} KinettaTestCameraClass;

G_DEFINE_TYPE(KinettaTestCamera, kinetta_test_camera, GST_TYPE_DEVICE)

static GstElement* create_element(GstDevice* device, const gchar* name) {
  (void)device;
  /* A bin whose only pad is the capsfilter's source: a live pattern at the
   * camera's fixed size and rate. */
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(
      "videotestsrc is-live=true pattern=ball ! video/x-raw,format=I420,width=640,height=480,framerate=30/1", TRUE,
      &error);
  if (bin == nullptr) {
    g_clear_error(&error);
    /* Never hand back nothing: the caller does not expect it. */
    bin = gst_element_factory_make("videotestsrc", nullptr);
  }
  if (name != nullptr) gst_element_set_name(bin, name);
  return bin;
}

static void kinetta_test_camera_class_init(KinettaTestCameraClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = create_element;
}

static void kinetta_test_camera_init(KinettaTestCamera* self) { (void)self; }

static GstDevice* new_camera(void) {
  GstCaps* caps = gst_caps_from_string("video/x-raw,format=I420,width=640,height=480,framerate=30/1");
  GstStructure* properties = gst_structure_new("properties", "device.path", G_TYPE_STRING, "kinetta-test-camera",
                                               "device.api", G_TYPE_STRING, "kinetta-test", nullptr);
  auto* device = static_cast<GstDevice*>(g_object_new(kinetta_test_camera_get_type(), "display-name", KINETTA_TEST_CAMERA_NAME,
                                   "device-class", "Video/Source", "caps", caps, "properties", properties, nullptr));
  gst_caps_unref(caps);
  gst_structure_free(properties);
  return device;
}

/* --- the provider ---------------------------------------------------------- */

typedef struct {
  GstDeviceProvider parent;
} KinettaTestCameraProvider;
typedef struct {
  GstDeviceProviderClass parent_class;
} KinettaTestCameraProviderClass;

G_DEFINE_TYPE(KinettaTestCameraProvider, kinetta_test_camera_provider, GST_TYPE_DEVICE_PROVIDER)

static GList* probe(GstDeviceProvider* provider) {
  (void)provider;
  return g_list_append(nullptr, gst_object_ref_sink(new_camera()));
}

static gboolean start(GstDeviceProvider* provider) {
  gst_device_provider_device_add(provider, new_camera());
  return TRUE;
}

static void stop(GstDeviceProvider* provider) { (void)provider; }

static void kinetta_test_camera_provider_class_init(KinettaTestCameraProviderClass* klass) {
  GstDeviceProviderClass* provider_class = GST_DEVICE_PROVIDER_CLASS(klass);
  provider_class->probe = probe;
  provider_class->start = start;
  provider_class->stop = stop;
  gst_device_provider_class_set_static_metadata(provider_class, "Kinetta test camera provider", "Source/Video",
                                                "One camera playing a test pattern", "Kinetta");
}

static void kinetta_test_camera_provider_init(KinettaTestCameraProvider* self) { (void)self; }

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_device_provider_register(plugin, "kinettatestcameraprovider", GST_RANK_PRIMARY,
                                      kinetta_test_camera_provider_get_type());
}

#define PACKAGE "kinetta"
extern "C" {
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, kinettatestcamera, "A camera for Kinetta's tests", plugin_init,
                  "0.4.0", "LGPL", "kinetta", "https://example.invalid/kinetta")
}
