// .NET conventions over the generated proxies: events for the device change callbacks and
// ToString overrides.
using System;
using System.Globalization;

namespace Corvantis {

/// The device whose parameters or metadata changed.
public sealed class DeviceChangedEventArgs : EventArgs {
  internal DeviceChangedEventArgs(Device device) { Device = device; }

  public Device Device { get; private set; }
}

public partial class Device {
  /// Raised after the device's parameters changed, on the thread that made the change (the
  /// rig's update thread for changes made there). A handler that throws is reported through
  /// CallbackErrors; the others still run. Handlers are released when removed and when the device
  /// is disposed or deleted.
  public event EventHandler<DeviceChangedEventArgs> ParameterChanged {
    add { DeviceEvents.Add(this, true, value); }
    remove { DeviceEvents.Remove(this, true, value); }
  }

  /// Raised after the device's metadata changed (see ParameterChanged).
  public event EventHandler<DeviceChangedEventArgs> MetadataChanged {
    add { DeviceEvents.Add(this, false, value); }
    remove { DeviceEvents.Remove(this, false, value); }
  }

  /// "Device ID (channel N, TYPE)".
  public override string ToString() {
    return Describe.Proxy(this, () => string.Format(CultureInfo.InvariantCulture, "Device {0} (channel {1}, {2})",
                                                    getId(), getChannel(), getType()));
  }
}

// One native callback per device and list, shared by every proxy of the device, that raises the
// event's handlers; kept in the device's lifetime.
internal static class DeviceEvents {
  sealed class Event {
    internal EventHandler<DeviceChangedEventArgs> Handlers;
    internal int Id;

    internal void Raise(Device device) {
      var handlers = Handlers;
      if (handlers == null)
        return;
      var args = new DeviceChangedEventArgs(device);
      foreach (EventHandler<DeviceChangedEventArgs> handler in handlers.GetInvocationList()) {
        try {
          handler(device, args);
        } catch (Exception e) {
          CallbackErrors.Report(e);
        }
      }
    }
  }

  static readonly object gate = new object();

  static string Name(bool parameters) { return parameters ? "event/parameters" : "event/metadata"; }

  internal static void Add(Device device, bool parameters, EventHandler<DeviceChangedEventArgs> handler) {
    if (handler == null)
      return;
    lock (gate) {
      Lifetime life = device.swigLifetime;
      var state = life.Kept(Name(parameters)) as Event;
      if (state == null) {
        var created = new Event();
        DeviceChangedHandler raise = created.Raise;
        created.Id = parameters ? device.addParameterChangedCallback(raise) : device.addMetadataChangedCallback(raise);
        life.Keep(Name(parameters), created);
        state = created;
      }
      state.Handlers += handler;
    }
  }

  internal static void Remove(Device device, bool parameters, EventHandler<DeviceChangedEventArgs> handler) {
    if (handler == null)
      return;
    lock (gate) {
      Lifetime life = device.swigLifetime;
      var state = life.Kept(Name(parameters)) as Event;
      if (state == null)
        return;
      state.Handlers -= handler;
      if (state.Handlers != null || life.Ended)
        return;
      life.Forget(Name(parameters));
      if (parameters)
        device.deleteParameterChangedCallback(state.Id);
      else
        device.deleteMetadataChangedCallback(state.Id);
    }
  }
}

internal static class Describe {
  /// `text()`, or the class name with "(disposed)" once the proxy's object is gone; ToString never
  /// throws.
  internal static string Proxy(object proxy, Func<string> text) {
    try {
      return text();
    } catch (ObjectDisposedException) {
      return Lifetime.PublicName(proxy.GetType()) + " (disposed)";
    } catch (Exception) {
      return Lifetime.PublicName(proxy.GetType());
    }
  }

  internal static string Count(long n, string one, string many) {
    return n.ToString(CultureInfo.InvariantCulture) + " " + (n == 1 ? one : many);
  }
}

public partial class Rig {
  /// "Rig (N devices, M patches)".
  public override string ToString() {
    return Describe.Proxy(this, () => "Rig (" + Describe.Count(getNumDevices(), "device", "devices") + ", " +
                                      Describe.Count(ExtLifetime.RigNumPatches(swigCPtr), "patch", "patches") + ")");
  }
}

public partial class DeviceSet {
  /// "DeviceSet (N devices)".
  public override string ToString() {
    return Describe.Proxy(this, () => "DeviceSet (" + Describe.Count(size(), "device", "devices") + ")");
  }
}

public partial class DynamicDeviceSet {
  /// "DynamicDeviceSet QUERY (N devices)".
  public override string ToString() {
    return Describe.Proxy(this, () => "DynamicDeviceSet " + getQuery() + " (" + Describe.Count(size(), "device", "devices") + ")");
  }
}

public abstract partial class CorvantisType {
  /// The value's text (asString), for example "0.50" or "Open (0.5)".
  public override string ToString() { return Describe.Proxy(this, asString); }
}

public abstract partial class Patch {
  /// The patch's type word (getType), for example "DMXPatch".
  public override string ToString() { return Describe.Proxy(this, getType); }
}

public abstract partial class DMXInterface {
  /// "TYPE ID", for example "ArtNetInterface art".
  public override string ToString() {
    return Describe.Proxy(this, () => getInterfaceType() + " " + getInterfaceId());
  }
}

public partial class DMXDevicePatch {
  /// "DMXDevicePatch MAP (universe U, address A)".
  public override string ToString() {
    return Describe.Proxy(this, () => string.Format(CultureInfo.InvariantCulture, "DMXDevicePatch {0} (universe {1}, address {2})",
                                                    getDMXMapKey(), getUniverse(), getBaseAddress()));
  }
}

public partial class patchData {
  /// "patchData (address A, CONVERSION)".
  public override string ToString() {
    return Describe.Proxy(this, () => string.Format(CultureInfo.InvariantCulture, "patchData (address {0}, {1})", startAddress, type));
  }
}

public partial class Snapshot {
  /// "Snapshot (N devices)" (PlaybackSnapshot for a playback snapshot).
  public override string ToString() {
    return Describe.Proxy(this, () => Lifetime.PublicName(GetType()) + " (" +
                                      Describe.Count(ExtLifetime.DevicesOfSnapshot(swigCPtr).Length, "device", "devices") + ")");
  }
}

public partial class StringVector {
  /// "StringVector (N items)".
  public override string ToString() { return Describe.Proxy(this, () => "StringVector (" + Describe.Count(Count, "item", "items") + ")"); }
}

public partial class UCharVector {
  /// "UCharVector (N items)".
  public override string ToString() { return Describe.Proxy(this, () => "UCharVector (" + Describe.Count(Count, "item", "items") + ")"); }
}

}
