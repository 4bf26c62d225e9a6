// Lifetimes of the proxies' native objects (binding/ext/cs/Lifetime.cs).
//
// Every proxy reaches its native object through the property swigCPtr, which throws
// ObjectDisposedException, naming the proxy's class, once the proxy was disposed or its object
// was deleted through its owner, before any native call. A proxy of an object that another
// native object holds (returned by a member function without passing ownership) shares the
// lifetime the owner files under the object's address; it ends when the owner deletes the object
// (the typemaps of rig.i, devices.i and dmx.i say where that happens) and when the owner itself
// ends. Dispose never throws: it releases what the proxy owns whatever its lifetime says.
//
// Each proxy class is partial (FixupGenerated.cmake): the hand-written parts in binding/ext/cs/
// implement the hooks swigCreated (after a proxy is made for its handle) and swigBeforeDelete
// (before a proxy deletes its native object) where a class needs them.

// ---- proxy classes ----------------------------------------------------------------------------

%typemap(csbody) SWIGTYPE %{
  private global::System.Runtime.InteropServices.HandleRef swigCPtrValue;
  protected bool swigCMemOwn;
  // Null while an owning proxy's lifetime of its own has not been needed yet.
  internal Lifetime swigLife;

  internal $csclassname(global::System.IntPtr cPtr, bool cMemoryOwn) {
    swigCMemOwn = cMemoryOwn;
    swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(this, cPtr);
    swigLife = cMemoryOwn ? null : Lifetime.Untracked;
    swigCreated();
  }

  // The handle for native calls; the proxy's object must still exist.
  internal global::System.Runtime.InteropServices.HandleRef swigCPtr {
    get { return Lifetime.Checked(this, swigCPtrValue, swigLife); }
  }

  // The lifetime the proxy checks (its own, made on first use, for an owning proxy, which it
  // keeps reachable: proxies of what the object holds keep the owning proxy from being finalized).
  internal Lifetime swigLifetime {
    get {
      if (swigLife == null)
        global::System.Threading.Interlocked.CompareExchange(ref swigLife, new Lifetime(this), null);
      return swigLife;
    }
  }

  // The lifetime of a proxy whose object must still exist (an owner about to take an object).
  internal Lifetime swigOwnerLifetime {
    get {
      Lifetime.Checked(this, swigCPtrValue, swigLife);
      return swigLifetime;
    }
  }

  partial void swigCreated();
  partial void swigBeforeDelete();

  internal static global::System.Runtime.InteropServices.HandleRef getCPtr($csclassname obj) {
    return (obj == null) ? new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero) : obj.swigCPtr;
  }

  internal static global::System.Runtime.InteropServices.HandleRef swigRelease($csclassname obj) {
    if (obj != null) {
      if (!obj.swigCMemOwn)
        throw new global::System.ApplicationException("Cannot release ownership as memory is not owned");
      global::System.Runtime.InteropServices.HandleRef ptr = obj.swigCPtr;
      obj.swigCMemOwn = false;
      obj.Dispose();
      return ptr;
    } else {
      return new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
    }
  }
%}

%typemap(csbody_derived) SWIGTYPE %{
  private global::System.Runtime.InteropServices.HandleRef swigCPtrValue;

  internal $csclassname(global::System.IntPtr cPtr, bool cMemoryOwn) : base($imclassname.$csclazznameSWIGUpcast(cPtr), cMemoryOwn) {
    swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(this, cPtr);
    swigCreated();
  }

  // The handle for native calls; the proxy's object must still exist.
  internal new global::System.Runtime.InteropServices.HandleRef swigCPtr {
    get { return Lifetime.Checked(this, swigCPtrValue, swigLife); }
  }

  partial void swigCreated();
  partial void swigBeforeDelete();

  internal static global::System.Runtime.InteropServices.HandleRef getCPtr($csclassname obj) {
    return (obj == null) ? new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero) : obj.swigCPtr;
  }

  internal static global::System.Runtime.InteropServices.HandleRef swigRelease($csclassname obj) {
    if (obj != null) {
      if (!obj.swigCMemOwn)
        throw new global::System.ApplicationException("Cannot release ownership as memory is not owned");
      global::System.Runtime.InteropServices.HandleRef ptr = obj.swigCPtr;
      obj.swigCMemOwn = false;
      obj.Dispose();
      return ptr;
    } else {
      return new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
    }
  }
%}

// An owning proxy ends its lifetime (and with it every proxy of what its object held) when it
// deletes its object.
%typemap(csdisposing, methodname="Dispose", methodmodifiers="protected", parameters="bool disposing") SWIGTYPE {
    lock(this) {
      if (swigCPtrValue.Handle != global::System.IntPtr.Zero) {
        if (swigCMemOwn) {
          swigCMemOwn = false;
          swigBeforeDelete();
          $imclassname.delete_$csclassname(swigCPtrValue);
          if (swigLife != null)
            swigLife.End();
        }
        swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
    }
  }

%typemap(csdisposing_derived, methodname="Dispose", methodmodifiers="protected", parameters="bool disposing") SWIGTYPE {
    lock(this) {
      if (swigCPtrValue.Handle != global::System.IntPtr.Zero) {
        if (swigCMemOwn) {
          swigCMemOwn = false;
          swigBeforeDelete();
          $imclassname.delete_$csclassname(swigCPtrValue);
          if (swigLife != null)
            swigLife.End();
        }
        swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
      base.Dispose(disposing);
    }
  }

// An object returned by a member function without ownership belongs to the object the function
// was called on: its proxy shares the lifetime filed under its address there.
%typemap(csout, excode=SWIGEXCODE) SWIGTYPE *, SWIGTYPE &, SWIGTYPE [] {
    global::System.IntPtr cPtr = $imcall;
    $csclassname ret = (cPtr == global::System.IntPtr.Zero) ? null : new $csclassname(cPtr, $owner);$excode
    if (ret != null)
      ret.swigLife = Lifetime.Returned(swigLifetime, cPtr, $owner, ret.swigLife);
    return ret;
  }

// (The vectors' static Repeat makes a new vector: no object it was called on.)
%typemap(csout, excode=SWIGEXCODE) SWIGTYPE *Repeat {
    global::System.IntPtr cPtr = $imcall;
    $csclassname ret = (cPtr == global::System.IntPtr.Zero) ? null : new $csclassname(cPtr, $owner);$excode
    return ret;
  }

// ---- type wrapper classes (opaque handles) ------------------------------------------------------
// Handles of types without a proxy class of their own. Those returned by value are heap copies
// the proxy owns and releases (binding/ext/Results.cpp, by class name: OpaqueTypes); those
// returned by a member function belong to the object it was called on, as above.
%typemap(csinterfaces) SWIGTYPE *, SWIGTYPE &, SWIGTYPE &&, SWIGTYPE [] "global::System.IDisposable"
%typemap(csbody) SWIGTYPE *, SWIGTYPE &, SWIGTYPE &&, SWIGTYPE [] %{
  private global::System.Runtime.InteropServices.HandleRef swigCPtrValue;
  private bool swigOwned;
  internal Lifetime swigLife;
  private static readonly global::System.Action<global::System.IntPtr> swigDeleter = OpaqueTypes.Deleter("$csclassname");

  internal $csclassname(global::System.IntPtr cPtr, bool owned) {
    swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(this, cPtr);
    swigOwned = owned && cPtr != global::System.IntPtr.Zero;
    swigLife = swigOwned ? null : Lifetime.Untracked;
    if (swigOwned)
      OpaqueTypes.Owned("$csclassname", swigDeleter);
    else
      global::System.GC.SuppressFinalize(this);
    swigCreated();
  }

  protected $csclassname() {
    swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
    swigLife = Lifetime.Untracked;
    global::System.GC.SuppressFinalize(this);
  }

  // The handle for native calls; the proxy's object must still exist.
  internal global::System.Runtime.InteropServices.HandleRef swigCPtr {
    get { return Lifetime.Checked(this, swigCPtrValue, swigLife); }
  }

  internal Lifetime swigLifetime {
    get {
      if (swigLife == null)
        global::System.Threading.Interlocked.CompareExchange(ref swigLife, new Lifetime(this), null);
      return swigLife;
    }
  }

  partial void swigCreated();
  partial void swigBeforeDelete();

  internal static global::System.Runtime.InteropServices.HandleRef getCPtr($csclassname obj) {
    return (obj == null) ? new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero) : obj.swigCPtr;
  }

  internal static global::System.Runtime.InteropServices.HandleRef swigRelease($csclassname obj) {
    return (obj == null) ? new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero) : obj.swigCPtr;
  }

  ~$csclassname() {
    Dispose(false);
  }

  /// Releases the native copy this handle owns (a result returned by value); a handle of an object
  /// that something else holds only stops working.
  public void Dispose() {
    Dispose(true);
    global::System.GC.SuppressFinalize(this);
  }

  protected virtual void Dispose(bool disposing) {
    lock(this) {
      if (swigCPtrValue.Handle != global::System.IntPtr.Zero) {
        if (swigOwned) {
          swigOwned = false;
          swigBeforeDelete();
          if (swigDeleter != null)
            swigDeleter(swigCPtrValue.Handle);
          if (swigLife != null)
            swigLife.End();
        }
        swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
    }
  }
%}

// ---- parameter values (shared handles) ----------------------------------------------------------
// A value proxy always owns its handle (a heap std::shared_ptr); whether the handle shares
// ownership of the value or only points at a value some device owns is the function's affair:
// values a device holds get the lifetime filed under their name in the device (devices.i).
// Applied after %shared_ptr(TYPE), whose own body typemaps these replace.
%define CORVANTIS_SHARED_VALUE(TYPE)
%typemap(csbody) TYPE %{
  private global::System.Runtime.InteropServices.HandleRef swigCPtrValue;
  private bool swigCMemOwnBase;
  internal Lifetime swigLife;

  internal $csclassname(global::System.IntPtr cPtr, bool cMemoryOwn) {
    swigCMemOwnBase = cMemoryOwn;
    swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(this, cPtr);
  }

  // The handle for native calls; the proxy's object must still exist.
  internal global::System.Runtime.InteropServices.HandleRef swigCPtr {
    get { return Lifetime.Checked(this, swigCPtrValue, swigLife); }
  }

  internal Lifetime swigLifetime {
    get {
      if (swigLife == null)
        global::System.Threading.Interlocked.CompareExchange(ref swigLife, new Lifetime(this), null);
      return swigLife;
    }
  }

  // Whether swigLife is the lifetime of the value in its owner (not ended by this proxy's Dispose).
  internal bool swigLifeShared;

  internal static global::System.Runtime.InteropServices.HandleRef getCPtr($csclassname obj) {
    return (obj == null) ? new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero) : obj.swigCPtr;
  }
%}

%typemap(csdisposing, methodname="Dispose", methodmodifiers="protected", parameters="bool disposing") TYPE {
    lock(this) {
      if (swigCPtrValue.Handle != global::System.IntPtr.Zero) {
        if (swigCMemOwnBase) {
          swigCMemOwnBase = false;
          $imclassname.delete_$csclassname(swigCPtrValue);
        }
        swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
        if (swigLife != null && !swigLifeShared)
          swigLife.End();
      }
    }
  }
%enddef

%define CORVANTIS_SHARED_VALUE_DERIVED(TYPE)
%typemap(csbody_derived) TYPE %{
  private global::System.Runtime.InteropServices.HandleRef swigCPtrValue;
  private bool swigCMemOwnDerived;

  internal $csclassname(global::System.IntPtr cPtr, bool cMemoryOwn) : base($imclassname.$csclazznameSWIGSmartPtrUpcast(cPtr), true) {
    swigCMemOwnDerived = cMemoryOwn;
    swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(this, cPtr);
  }

  // The handle for native calls; the proxy's object must still exist.
  internal new global::System.Runtime.InteropServices.HandleRef swigCPtr {
    get { return Lifetime.Checked(this, swigCPtrValue, swigLife); }
  }

  internal static global::System.Runtime.InteropServices.HandleRef getCPtr($csclassname obj) {
    return (obj == null) ? new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero) : obj.swigCPtr;
  }
%}

%typemap(csdisposing_derived, methodname="Dispose", methodmodifiers="protected", parameters="bool disposing") TYPE {
    lock(this) {
      if (swigCPtrValue.Handle != global::System.IntPtr.Zero) {
        if (swigCMemOwnDerived) {
          swigCMemOwnDerived = false;
          $imclassname.delete_$csclassname(swigCPtrValue);
        }
        swigCPtrValue = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
      base.Dispose(disposing);
    }
  }
%enddef
