/*
 * Holds the out-of-line destructors of the service interfaces, so that their code is emitted in
 * this one translation unit, and two notifications that forward to request calls.
 */
#include "hvx/keen_frame/interfaces.hpp"

namespace hvx::keen_frame {

MainstreamControl::~MainstreamControl() = default;
NotificationReceiver::~NotificationReceiver() = default;
Service::~Service() = default;
MetricsProvider::~MetricsProvider() = default;
InternalSettingsProvider::~InternalSettingsProvider() = default;
ZoneControl::~ZoneControl() = default;
SpeakerTrackingService::~SpeakerTrackingService() = default;
GridViewService::~GridViewService() = default;
GridViewControl::~GridViewControl() = default;
MainstreamFramingStateService::~MainstreamFramingStateService() = default;
MainstreamProcessorService::~MainstreamProcessorService() = default;
ExternalDataConsumer::~ExternalDataConsumer() = default;

// This and NotifyPause run the matching request directly in the caller's thread and return once it
// is done.
void NotificationReceiver::NotifyActivationRequested() { RequestActivation(); }
void NotificationReceiver::NotifyPause() { RequestKeenframeMovementPause(); }

}  // namespace hvx::keen_frame
