/*
 * Prunes containers, networks, volumes when asked, and images, gathering the four results into one
 * report. The first step that fails ends the run and returns none, although earlier steps have
 * already removed things for good. The log line then keeps the counts that the caller does not
 * get.
 */
#include "common/log.h"
#include "vazivedereziv/system.h"

boost::optional<System::PruneReport> System::prune(const PruneOptions& options,
                                                   boost::optional<DockerError&> error) {
  // In the docker command's order: containers first, so that what they
  // used (networks, volumes, images) is unused by the time it is looked at.
  PruneReport report;
  const boost::optional<Container::PruneReport> containers = Container::prune(options.filters, error);
  if (!containers) return boost::none;
  report.containers = *containers;
  const boost::optional<Network::PruneReport> networks = Network::prune(options.filters, error);
  if (!networks) {
    VAZ_LOG("Prune stopped at the networks; %zu containers were removed.", report.containers.deleted.size());
    return boost::none;
  }
  report.networks = *networks;
  // Volumes hold data, so they are pruned only on request; otherwise their part of the report
  // stays as constructed.
  if (options.volumes_too) {
    const boost::optional<Volume::PruneReport> volumes = Volume::prune(options.filters, error);
    if (!volumes) {
      VAZ_LOG("Prune stopped at the volumes; %zu containers and %zu networks were removed.",
              report.containers.deleted.size(), report.networks.deleted.size());
      return boost::none;
    }
    report.volumes = *volumes;
  }
  // The same filters go to every step, while all_images concerns this one alone.
  const boost::optional<Image::PruneReport> images = Image::prune(options.all_images, options.filters, error);
  if (!images) {
    VAZ_LOG("Prune stopped at the images; %zu containers, %zu networks and %zu volumes were removed.",
            report.containers.deleted.size(), report.networks.deleted.size(), report.volumes.deleted.size());
    return boost::none;
  }
  report.images = *images;
  return report;
}
