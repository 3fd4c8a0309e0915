/* A GStreamer plugin for tests: a device provider that announces one camera
 * whose element plays a moving test pattern, live, at 640x480 and 30 fps.
 * With GST_PLUGIN_PATH pointing here, the app's web view lists the camera
 * and getUserMedia() goes through the app's permission handling, with no
 * camera hardware or kernel module.
 *
 * With KINETTA_TEST_CAMERA_FRAMES set to a numbered file pattern such as
 * /some/folder/frame-%03d.jpg, the camera plays those JPEG frames instead,
 * from 0 until the first missing number and round again, at 15 frames a
 * second, in real time. Each frame file is read when it is due, so a test
 * can change what the camera sees by pointing a symbolic link in the pattern
 * at another folder of frames. */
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

#define KINETTA_TEST_CAMERA_CAPS "video/x-raw,format=I420,width=640,height=480,framerate=30/1"

/* Frames read from files come as fast as they can be decoded and carry
 * their own time from 0; a camera's frames come at its rate and carry the
 * moment they were taken. The web view's capture pipeline may give the bin
 * no clock to sync on (a clocksync element then lets frames through
 * unpaced, and decoding spins a core), so each outgoing frame waits for its
 * turn on the monotonic clock, then gets the pipeline's running time of that
 * moment when there is a clock. */
typedef struct {
  gint64 due; /* monotonic microseconds at which the next frame goes out; 0 before the first */
} Pace;

static const gint64 kFrameMicroseconds = G_USEC_PER_SEC / 30;

static GstPadProbeReturn pace_and_stamp(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  Pace* pace = static_cast<Pace*>(data);
  const gint64 now = g_get_monotonic_time();
  /* The first frame, or one long overdue (the pipeline was paused): start afresh. */
  if (pace->due == 0 || now - pace->due > 10 * kFrameMicroseconds) pace->due = now;
  if (pace->due > now) g_usleep(static_cast<gulong>(pace->due - now));
  pace->due += kFrameMicroseconds;

  GstElement* element = gst_pad_get_parent_element(pad);
  if (element == nullptr) return GST_PAD_PROBE_OK;
  GstClock* clock = gst_element_get_clock(element);
  if (clock != nullptr) {
    const GstClockTime time = gst_clock_get_time(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_BUFFER_PTS(buffer) = time > base ? time - base : 0;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    gst_object_unref(clock);
  }
  gst_object_unref(element);
  return GST_PAD_PROBE_OK;
}

/* JPEG frames from numbered files, looped, decoded, brought to the camera's
 * size and rate, and paced in real time. */
static GstElement* frames_bin(const gchar* pattern) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(
      "multifilesrc name=frames loop=true caps=image/jpeg,framerate=15/1 ! jpegdec ! videoconvert ! videoscale ! "
      "videorate ! capsfilter name=out caps=" KINETTA_TEST_CAMERA_CAPS,
      TRUE, &error);
  if (bin == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  GstElement* frames = gst_bin_get_by_name(GST_BIN(bin), "frames");
  g_object_set(frames, "location", pattern, nullptr);
  gst_object_unref(frames);
  GstElement* last = gst_bin_get_by_name(GST_BIN(bin), "out");
  GstPad* out = gst_element_get_static_pad(last, "src");
  gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, pace_and_stamp, g_new0(Pace, 1), g_free);
  gst_object_unref(out);
  gst_object_unref(last);
  return bin;
}

static GstElement* create_element(GstDevice* device, const gchar* name) {
  (void)device;
  /* A bin whose only pad is the last element's source: a live picture at
   * the camera's fixed size and rate. */
  GstElement* bin = nullptr;
  const gchar* pattern = g_getenv("KINETTA_TEST_CAMERA_FRAMES");
  if (pattern != nullptr && *pattern != '\0') bin = frames_bin(pattern);
  GError* error = nullptr;
  if (bin == nullptr) {
    bin = gst_parse_bin_from_description("videotestsrc is-live=true pattern=ball ! " KINETTA_TEST_CAMERA_CAPS, TRUE,
                                         &error);
  }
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
  GstCaps* caps = gst_caps_from_string(KINETTA_TEST_CAMERA_CAPS);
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
