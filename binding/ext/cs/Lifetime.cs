// Lifetimes of the native objects behind the proxies: a proxy checks its lifetime before every
// native call and throws ObjectDisposedException once its object is gone, instead of touching
// freed memory.
using System;
using System.Collections.Generic;

namespace Corvantis {

/// Whether the native object behind one or more proxies still exists.
///
/// An owning proxy (one made with `new`) has a lifetime of its own, ended by Dispose. An object
/// held by another native object (a device in its rig, a value in its device, an interface in its
/// patch) has a lifetime filed under its owner's, by a key (its address, or its name in the
/// owner): every proxy of it shares that lifetime, which ends when the object is deleted through
/// its owner and, with everything filed under it, when the owner ends. An object handed to an
/// owner keeps its lifetime, filed under the owner's from then on.
///
/// A lifetime also keeps what native code may call while the object lives: delegates (device
/// callbacks, rig functions) and managed objects whose overrides native code calls (a managed
/// patch or interface the rig holds). They become unreachable when the lifetime ends. The lifetime
/// of an owning proxy keeps that proxy reachable, and a lifetime keeps its owner's: a proxy of a
/// device keeps the proxy of its rig from being finalized.
///
/// Checking a lifetime is one volatile read, so every native call can afford it; changes take one
/// lock. An object deleted by another thread while a proxy's call is under way is the caller's
/// race, as in native code.
internal sealed class Lifetime {
  static readonly object sync = new object();

  /// For proxies of objects nothing deletes behind their back (tables, the rig's own sets while
  /// the rig lives are filed instead): never ends.
  internal static readonly Lifetime Untracked = new Lifetime();
  static readonly Lifetime ended = MakeEnded();

  volatile bool isEnded;
  // The owning proxy whose lifetime this is, while it owns its object: what the object holds has
  // lifetimes filed under this one, so their proxies keep it reachable (its finalizer would delete
  // the object under them).
#pragma warning disable 414  // only referenced, never read
  object proxy;
#pragma warning restore 414
  Lifetime parent;
  object key;
  Dictionary<object, Lifetime> children;
  Dictionary<string, object> delegates;
  List<object> held;

  internal Lifetime() {}

  /// The lifetime of an owning proxy's object.
  internal Lifetime(object owningProxy) { proxy = owningProxy; }

  static Lifetime MakeEnded() {
    var l = new Lifetime();
    l.isEnded = true;
    return l;
  }

  internal bool Ended { get { return isEnded; } }

  /// The lifetime this one is filed under (its object's owner), or null.
  internal Lifetime Owner { get { lock (sync) { return parent; } } }

  /// The lifetime of what this owner holds under `key`, made on first use; an ended owner gives an
  /// ended lifetime.
  internal Lifetime Child(object key) {
    lock (sync) {
      if (isEnded)
        return ended;
      if (this == Untracked)
        return Untracked;
      Lifetime child;
      if (children != null && children.TryGetValue(key, out child))
        return child;
      child = new Lifetime();
      FileLocked(key, child);
      return child;
    }
  }

  /// The lifetime of an object a member function of `owner` returned: its own (`current`) when
  /// the function passed ownership, otherwise the one `owner` files under its address.
  internal static Lifetime Returned(Lifetime owner, IntPtr address, bool owned, Lifetime current) {
    return owned ? current : owner.Child(address);
  }

  /// Files `child`, the lifetime of an object handed to this owner, under `key`; a different
  /// lifetime filed there before ends (its object was replaced). `keep` (a managed object whose
  /// overrides native code calls, or null) stays reachable while the child lives.
  internal void Adopt(object key, Lifetime child, object keep) {
    lock (sync) {
      if (child == Untracked || child.isEnded || this == Untracked)
        return;
      if (isEnded) {
        child.EndLocked();
        return;
      }
      Lifetime previous;
      if (children != null && children.TryGetValue(key, out previous) && previous != child)
        previous.EndLocked();
      if (child.parent != null && child.parent != this)
        child.parent.children.Remove(child.key);
      else if (child.parent == this && !Equals(child.key, key))
        children.Remove(child.key);
      FileLocked(key, child);
      child.proxy = null;  // the owner deletes the object now
      if (keep != null) {
        if (child.held == null)
          child.held = new List<object>();
        if (!child.held.Contains(keep))
          child.held.Add(keep);
      }
    }
  }

  /// Adopt, marking the child with `tag`.
  internal void Adopt(object key, Lifetime child, object keep, object tag) {
    Adopt(key, child, keep);
    lock (sync) {
      if (!child.isEnded)
        child.Tag = tag;
    }
  }

  void FileLocked(object key, Lifetime child) {
    if (children == null)
      children = new Dictionary<object, Lifetime>();
    children[key] = child;
    child.parent = this;
    child.key = key;
  }

  /// Ends what this owner holds under `key` (the object was deleted); nothing when nothing is there.
  internal void EndChild(object key) {
    lock (sync) {
      Lifetime child;
      if (children != null && children.TryGetValue(key, out child))
        child.EndLocked();
    }
  }

  /// Ends every lifetime held under a key `which` accepts.
  internal void EndChildren(Func<object, bool> which) {
    lock (sync) {
      if (children == null)
        return;
      var doomed = new List<Lifetime>();
      foreach (var entry in children)
        if (which(entry.Key))
          doomed.Add(entry.Value);
      foreach (var child in doomed)
        child.EndLocked();
    }
  }

  /// What kind of object this lifetime is for, where an owner holds several kinds (the rig:
  /// devices, patches, device sets); null when nobody asked.
  internal object Tag;
  /// For a device: it was handed to a device set (see DeviceHolders.Listed).
  internal volatile bool Listed;
  internal const string PatchTag = "patch";
  internal const string SetTag = "set";

  /// The lifetimes held under this one whose tag is `tag`, with their keys.
  internal List<KeyValuePair<object, Lifetime>> Children(object tag) {
    var found = new List<KeyValuePair<object, Lifetime>>();
    lock (sync) {
      if (children != null)
        foreach (var entry in children)
          if (Equals(entry.Value.Tag, tag))
            found.Add(entry);
    }
    return found;
  }

  /// Keeps `keep` (a managed object whose overrides native code calls) reachable while this
  /// lifetime lasts.
  internal void Hold(object keep) {
    lock (sync) {
      if (isEnded || this == Untracked)
        return;
      if (held == null)
        held = new List<object>();
      if (!held.Contains(keep))
        held.Add(keep);
    }
  }

  /// The lifetime held under `key`, or null.
  internal Lifetime Find(object key) {
    lock (sync) {
      Lifetime child;
      return children != null && children.TryGetValue(key, out child) ? child : null;
    }
  }

  /// Ends this lifetime and everything held under it.
  internal void End() {
    lock (sync) { EndLocked(); }
  }

  void EndLocked() {
    if (isEnded)
      return;
    isEnded = true;
    if (parent != null && parent.children != null) {
      Lifetime filed;
      if (parent.children.TryGetValue(key, out filed) && filed == this)
        parent.children.Remove(key);
    }
    parent = null;
    if (children != null) {
      var all = new List<Lifetime>(children.Values);
      children = null;
      foreach (var child in all) {
        child.parent = null;
        child.EndLocked();
      }
    }
    delegates = null;
    held = null;
    proxy = null;
  }

  /// Keeps `callback` (a delegate native code may call, or what manages one) reachable under
  /// `name` while this lifetime lasts, replacing one kept under the same name; nothing once it
  /// ended.
  internal void Keep(string name, object callback) {
    lock (sync) {
      if (isEnded || this == Untracked)
        return;
      if (delegates == null)
        delegates = new Dictionary<string, object>();
      delegates[name] = callback;
    }
  }

  internal void Forget(string name) {
    lock (sync) {
      if (delegates != null)
        delegates.Remove(name);
    }
  }

  internal object Kept(string name) {
    lock (sync) {
      object d;
      return delegates != null && delegates.TryGetValue(name, out d) ? d : null;
    }
  }

  /// The number of delegates kept (for tests of the release paths).
  internal int KeptCount {
    get { lock (sync) { return delegates == null ? 0 : delegates.Count; } }
  }

  /// `handle` when the proxy's object still exists (its handle is set and its lifetime, if it
  /// has one yet, has not ended); throws ObjectDisposedException otherwise.
  internal static System.Runtime.InteropServices.HandleRef Checked(object proxy, System.Runtime.InteropServices.HandleRef handle, Lifetime life) {
    if (handle.Handle == IntPtr.Zero || (life != null && life.isEnded))
      ThrowDisposed(proxy);
    return handle;
  }

  static void ThrowDisposed(object proxy) { throw Disposed(proxy); }

  /// The exception for a call on a proxy whose object is gone, naming the proxy's public class.
  internal static ObjectDisposedException Disposed(object proxy) {
    return new ObjectDisposedException(PublicName(proxy.GetType()),
        "The native object behind this proxy was disposed or deleted through its owner.");
  }

  internal static string PublicName(Type type) {
    while (type.BaseType != null && !(type.IsPublic || type.IsNestedPublic))
      type = type.BaseType;
    return type.Name;
  }
}

}
