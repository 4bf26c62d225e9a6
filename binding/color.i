// Colour science: the colour enumerations and tables, the conversions, the gel library, the
// colour parameter and the type utilities.

// Table forms: the name tables hand out the live table, the others a copy.
%naturalvar Corvantis::StringToColorMode;
%naturalvar Corvantis::RGBToXYZ;
%naturalvar Corvantis::refWhites;
%naturalvar Corvantis::ColorSpaceRefWhite;
%naturalvar Corvantis::gelsTrans;
CORVANTIS_NULL_BYVALUE(%arg(std::unordered_map<std::string, Corvantis::ColorMode>), "Attempt to dereference null unordered_map< std::string,Corvantis::ColorMode >")
CORVANTIS_NULL_BYVALUE(%arg(std::unordered_map<int, Eigen::Matrix3d>), "Attempt to dereference null unordered_map< int,Eigen::Matrix3d >")
CORVANTIS_NULL_BYVALUE(%arg(std::unordered_map<int, Eigen::Vector3d>), "Attempt to dereference null unordered_map< int,Eigen::Vector3d >")
CORVANTIS_NULL_BYVALUE(%arg(std::unordered_map<int, Corvantis::ReferenceWhite>), "Attempt to dereference null unordered_map< int,Corvantis::ReferenceWhite >")
CORVANTIS_NULL_BYVALUE(%arg(std::unordered_map<std::string, double>), "Attempt to dereference null unordered_map< std::string,double >")

%include "vectors.i"

%ignore Corvantis::rgbToXYZMatrix;
%ignore Corvantis::referenceWhiteXYZ;
%ignore Corvantis::spectrumSamples;

CORVANTIS_NULL_LIVE_TABLE(%arg(std::unordered_map<int, std::string> *Corvantis::ColorModeToString), "Attempt to dereference null unordered_map< int,std::string >")
CORVANTIS_NULL_LIVE_TABLE(%arg(std::unordered_map<std::string, std::vector<double>> *Corvantis::gelsCoarse), "Attempt to dereference null unordered_map< std::string,std::vector< double > >")
CORVANTIS_NULL_LIVE_TABLE(%arg(double Corvantis::CIE1964X[ANY], double Corvantis::CIE1964Y[ANY], double Corvantis::CIE1964Z[ANY],
                               double Corvantis::CIE2012X[ANY], double Corvantis::CIE2012Y[ANY], double Corvantis::CIE2012Z[ANY]),
                          "Attempt to dereference null double")
%include "color/ColorEnums.h"
%include "color/ColorTypes.h"
%include "color/ColorConversions.h"
%include "color/Gels.h"

// The colour parameter takes its colour space and reference white as pointers to their values.
CORVANTIS_ENUM_BY_POINTER(Corvantis::RGBColorSpace, RGBColorSpace, "Attempt to dereference null RGBColorSpace")
CORVANTIS_ENUM_BY_POINTER(Corvantis::ReferenceWhite, ReferenceWhite, "Attempt to dereference null ReferenceWhite")
CORVANTIS_NULL_BYVALUE(%arg(std::map<std::string, Eigen::Vector3d>), "Attempt to dereference null std::map< std::string,Eigen::Vector3d >")
%include "core/CorvantisColor.h"
%clear Corvantis::RGBColorSpace;
%clear Corvantis::ReferenceWhite;

// A value reached through another shares that value's lifetime.
%define CORVANTIS_VALUE_REF(TYPE, CSTYPE, FUNCTION)
%typemap(csout, excode=SWIGEXCODE) TYPE *FUNCTION {
    global::System.IntPtr cPtr = $imcall;
    CSTYPE ret = (cPtr == global::System.IntPtr.Zero) ? null : new CSTYPE(cPtr, true);$excode
    if (ret != null && p != null) {
      ret.swigLife = p.swigLifetime;
      ret.swigLifeShared = true;
    }
    return ret;
  }
%enddef
CORVANTIS_VALUE_REF(Corvantis::CorvantisFloat, CorvantisFloat, Corvantis::typeToFloatRef)
CORVANTIS_VALUE_REF(Corvantis::CorvantisColor, CorvantisColor, Corvantis::typeToColorRef)
CORVANTIS_VALUE_REF(Corvantis::CorvantisOrientation, CorvantisOrientation, Corvantis::typeToOrientationRef)

%newobject Corvantis::copy;
%newobject Corvantis::loadFromJSON;
%include "core/TypeUtils.h"
